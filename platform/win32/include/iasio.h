// The driver interface of the published ASIO standard: result codes, sample types, buffer and
// channel records, host callbacks, time information and the IASIO interface a driver implements.
// Written from the standard's documented names and values.
#pragma once

#include "objbase.h"

using ASIOBool = long;
// ASIOBool is a long, and these constants share that underlying type, so they assign to and
// compare with ASIOBool fields without conversion.
enum : long
{
    ASIOFalse = 0,
    ASIOTrue = 1
};

using ASIOSampleRate = double;

// 64-bit quantities as the standard carries them: two 32-bit words.
struct ASIOSamples
{
    // The value is hi * 4294967296 + lo; hi 1 and lo 5 give 4294967301.
    unsigned long hi;
    unsigned long lo;
};

struct ASIOTimeStamp
{
    // The same two-word split as ASIOSamples: hi holds the upper 32 bits.
    unsigned long hi;
    unsigned long lo;
};

using ASIOError = long;
enum : long
{
    // Success has two codes here, ASE_OK and ASE_SUCCESS, so a success test must accept both; the
    // error codes are all negative.
    ASE_OK = 0,
    ASE_SUCCESS = 0x3f4847a0,
    ASE_NotPresent = -1000,
    ASE_HWMalfunction = -999,
    ASE_InvalidParameter = -998,
    ASE_InvalidMode = -997,
    ASE_SPNotAdvancing = -996,
    ASE_NoClock = -995,
    ASE_NoMemory = -994,
};

using ASIOSampleType = long;
enum : long
{
    // MSB types are big-endian and LSB types little-endian. The ...16 to ...24 types carry that
    // many significant bits inside a 32-bit container.
    ASIOSTInt16MSB = 0,
    ASIOSTInt24MSB = 1,
    ASIOSTInt32MSB = 2,
    ASIOSTFloat32MSB = 3,
    ASIOSTFloat64MSB = 4,
    ASIOSTInt32MSB16 = 8,
    ASIOSTInt32MSB18 = 9,
    ASIOSTInt32MSB20 = 10,
    ASIOSTInt32MSB24 = 11,
    // Each LSB type is its MSB counterpart plus 16: Int16MSB 0 becomes Int16LSB 16, and Int32MSB24
    // 11 becomes Int32LSB24 27.
    ASIOSTInt16LSB = 16,
    ASIOSTInt24LSB = 17,
    ASIOSTInt32LSB = 18,
    ASIOSTFloat32LSB = 19,
    ASIOSTFloat64LSB = 20,
    ASIOSTInt32LSB16 = 24,
    ASIOSTInt32LSB18 = 25,
    ASIOSTInt32LSB20 = 26,
    ASIOSTInt32LSB24 = 27,
    ASIOSTDSDInt8LSB1 = 32,
    ASIOSTDSDInt8MSB1 = 33,
    ASIOSTDSDInt8NER8 = 40,
};

struct ASIOClockSource
{
    long index;
    long associatedChannel;
    long associatedGroup;
    ASIOBool isCurrentSource;
    // A fixed 32-byte character field filled in by the driver.
    char name[32];
};

struct ASIOChannelInfo
{
    long channel;     // in: the channel to describe
    ASIOBool isInput; // in
    // The fields from here on are outputs, filled in by getChannelInfo.
    ASIOBool isActive;
    long channelGroup;
    ASIOSampleType type;
    char name[32];
};

struct ASIOBufferInfo
{
    ASIOBool isInput; // in
    long channelNum;  // in
    // Indexed by the doubleBufferIndex (0 or 1) that bufferSwitch receives.
    void* buffers[2]; // out: the two halves of the double buffer
};

//==============================================================================
// Time information

struct ASIOTimeCode
{
    double speed;
    ASIOSamples timeCodeSamples;
    unsigned long flags;
    char future[64];
};

enum ASIOTimeCodeFlags
{
    kTcValid = 1,
    kTcRunning = 1 << 1,
    kTcReverse = 1 << 2,
    kTcOnspeed = 1 << 3,
    kTcStill = 1 << 4,
    kTcSpeedValid = 1 << 8,
};

struct AsioTimeInfo
{
    double speed;
    ASIOTimeStamp systemTime; // nanoseconds
    ASIOSamples samplePosition;
    ASIOSampleRate sampleRate;
    // Bits from AsioTimeInfoFlags that tell which fields above hold valid values.
    unsigned long flags;
    char reserved[12];
};

enum AsioTimeInfoFlags
{
    // Single bits combined with |: kSystemTimeValid | kSamplePositionValid gives 3.
    kSystemTimeValid = 1,
    kSamplePositionValid = 1 << 1,
    kSampleRateValid = 1 << 2,
    kSpeedValid = 1 << 3,
    kSampleRateChanged = 1 << 4,
    kClockSourceChanged = 1 << 5,
};

struct ASIOTime
{
    long reserved[4];
    AsioTimeInfo timeInfo;
    ASIOTimeCode timeCode;
};

//==============================================================================
// Host callbacks

struct ASIOCallbacks
{
    // Each call names the half of every ASIOBufferInfo::buffers pair to process next.
    void (*bufferSwitch) (long doubleBufferIndex, ASIOBool directProcess);
    void (*sampleRateDidChange) (ASIOSampleRate sRate);
    // selector takes a value from the message-selector enum below.
    long (*asioMessage) (long selector, long value, void* message, double* opt);
    ASIOTime* (*bufferSwitchTimeInfo) (ASIOTime* params, long doubleBufferIndex, ASIOBool directProcess);
};

// Selectors of asioMessage.
enum
{
    // Numbered consecutively from 1, so kAsioNumMessageSelectors is 16, one past kAsioOverload.
    kAsioSelectorSupported = 1,
    kAsioEngineVersion,
    kAsioResetRequest,
    kAsioBufferSizeChange,
    kAsioResyncRequest,
    kAsioLatenciesChanged,
    kAsioSupportsTimeInfo,
    kAsioSupportsTimeCode,
    kAsioMMCCommand,
    kAsioSupportsInputMonitor,
    kAsioSupportsInputGain,
    kAsioSupportsInputMeter,
    kAsioSupportsOutputGain,
    kAsioSupportsOutputMeter,
    kAsioOverload,
    kAsioNumMessageSelectors
};

// Selectors of IASIO::future.
enum
{
    // Also consecutive from 1: kAsioCanOutputMeter is 16.
    kAsioEnableTimeCodeRead = 1,
    kAsioDisableTimeCodeRead,
    kAsioSetInputMonitor,
    kAsioTransport,
    kAsioSetInputGain,
    kAsioGetInputMeter,
    kAsioSetOutputGain,
    kAsioGetOutputMeter,
    kAsioCanInputMonitor,
    kAsioCanTimeInfo,
    kAsioCanTimeCode,
    kAsioCanTransport,
    kAsioCanInputGain,
    kAsioCanInputMeter,
    kAsioCanOutputGain,
    kAsioCanOutputMeter,
};

//==============================================================================
// The driver interface

struct IASIO : public IUnknown
{
    // Returns ASIOBool rather than an ASIOError code.
    virtual ASIOBool init (void* sysHandle) = 0;
    virtual void getDriverName (char* name) = 0;
    virtual long getDriverVersion() = 0;
    virtual void getErrorMessage (char* string) = 0;
    virtual ASIOError start() = 0;
    virtual ASIOError stop() = 0;
    virtual ASIOError getChannels (long* numInputChannels, long* numOutputChannels) = 0;
    virtual ASIOError getLatencies (long* inputLatency, long* outputLatency) = 0;
    virtual ASIOError getBufferSize (long* minSize, long* maxSize, long* preferredSize, long* granularity) = 0;
    virtual ASIOError canSampleRate (ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getSampleRate (ASIOSampleRate* sampleRate) = 0;
    virtual ASIOError setSampleRate (ASIOSampleRate sampleRate) = 0;
    virtual ASIOError getClockSources (ASIOClockSource* clocks, long* numSources) = 0;
    virtual ASIOError setClockSource (long reference) = 0;
    virtual ASIOError getSamplePosition (ASIOSamples* sPos, ASIOTimeStamp* tStamp) = 0;
    virtual ASIOError getChannelInfo (ASIOChannelInfo* info) = 0;
    // bufferInfos points to numChannels records; the driver fills each one's buffers pair.
    virtual ASIOError createBuffers (ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                                     ASIOCallbacks* callbacks) = 0;
    virtual ASIOError disposeBuffers() = 0;
    virtual ASIOError controlPanel() = 0;
    virtual ASIOError future (long selector, void* opt) = 0;
    virtual ASIOError outputReady() = 0;

protected:
    // Protected, so objects are released through IUnknown::Release and never deleted through an
    // IASIO pointer.
    ~IASIO() = default;
};
