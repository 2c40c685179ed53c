// The in-process ASIO driver object: finds the headset, attaches to veldrv's audio link and turns
// its 6-channel capture blocks into 240-frame buffer switches, sending the host's outputs back.
//
// Threads: the host's (every IASIO call), the streaming thread (between start and stop; runs the
// host's bufferSwitch) and the watcher (from init until destruction; closes the device when the
// headset goes). No locks: the flags are atomics written by one thread and read by another, and
// stop and destruction wait for the threads they end before touching what those threads use.
#pragma once

#include "CUnknown.h"
#include "DeviceDiscovery.h"
#include "PeriodCutter.h"

#include <iasio.h>
#include <windows.h>

#include <array>
#include <atomic>
#include <memory>

namespace vel::devicelink
{

class MyAsio : public IASIO, public CUnknown
{
public:
    // The factory template's creation function.
    static CUnknown* CreateInstance (IUnknown* outer, HRESULT* result);

    MyAsio (IUnknown* outer, HRESULT* result);
    ~MyAsio() override;

    // IUnknown, forwarded to the owner
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID riid, void** ppv) override
    {
        return ownerQueryInterface (riid, ppv);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ownerAddRef(); }
    ULONG STDMETHODCALLTYPE Release() override { return ownerRelease(); }
    HRESULT STDMETHODCALLTYPE NonDelegatingQueryInterface (REFIID riid, void** ppv) override;

    // IASIO
    ASIOBool init (void* sysHandle) override;
    void getDriverName (char* name) override;
    long getDriverVersion() override;
    void getErrorMessage (char* string) override;
    ASIOError start() override;
    ASIOError stop() override;
    ASIOError getChannels (long* numInputChannels, long* numOutputChannels) override;
    ASIOError getLatencies (long* inputLatency, long* outputLatency) override;
    ASIOError getBufferSize (long* minSize, long* maxSize, long* preferredSize, long* granularity) override;
    ASIOError canSampleRate (ASIOSampleRate sampleRate) override;
    ASIOError getSampleRate (ASIOSampleRate* sampleRate) override;
    ASIOError setSampleRate (ASIOSampleRate sampleRate) override;
    ASIOError getClockSources (ASIOClockSource* clocks, long* numSources) override;
    ASIOError setClockSource (long reference) override;
    ASIOError getSamplePosition (ASIOSamples* sPos, ASIOTimeStamp* tStamp) override;
    ASIOError getChannelInfo (ASIOChannelInfo* info) override;
    ASIOError createBuffers (ASIOBufferInfo* bufferInfos, long numChannels, long bufferSize,
                             ASIOCallbacks* callbacks) override;
    ASIOError disposeBuffers() override;
    ASIOError controlPanel() override;
    ASIOError future (long selector, void* opt) override;
    ASIOError outputReady() override;

    static constexpr const char* driverName = "Vel Taro K1 ASIO 32bit";
    static constexpr long driverVersion = 2;

private:
    static DWORD streamingMain (LPVOID self);
    static DWORD watcherMain (LPVOID self);
    void streamingLoop();
    void watcherLoop();
    void endWatcher();

    // One audio-link exchange: AUDIO_READ, the periods it completes, AUDIO_WRITE. False ends streaming.
    bool exchange();

    // A request on the overlapped device handle, waited for on the calling thread's own event.
    bool control (HANDLE event, std::uint8_t* in, DWORD inSize, std::uint8_t* out, DWORD outSize);
    bool sendLinkCommand (std::uint32_t opcode);
    void closeDevice();
    void endStreamingThread();

    std::atomic<HANDLE> mmcssHandle{nullptr};
    std::uint32_t linkId = 0;
    std::atomic<bool> stopStreaming{false};
    OVERLAPPED guardOverlapped{};
    bool guardPending = false;
    HANDLE watcherThread = nullptr;
    std::atomic<bool> stopWatcher{false};
    std::atomic<HANDLE> device{nullptr};
    HANDLE streamingThread = nullptr;
    std::atomic<DWORD> streamingThreadId{0};
    HANDLE dataReady = nullptr;
    // Each thread waits for its own requests on its own event.
    HANDLE hostEvent = nullptr, streamEvent = nullptr, watcherEvent = nullptr;
    HANDLE watcherStop = nullptr; // manual reset; set to end the watcher's wait between polls

    int sampleRate = 0;
    int bitsPerSample = 0;
    int bufferSize = 32;
    int channelsReported = 0;
    int inputLatency = 32, outputLatency = 32;
    std::atomic<bool> started{false};
    bool timeCodeRead = false;
    char errorText[128]{};

    std::unique_ptr<std::uint8_t[]> request, reply;
    std::array<std::uint8_t, channel::audioGuardRecordSize> guardRequest{}, guardReply{};
    std::unique_ptr<AsioBuffers> buffers;
    std::unique_ptr<PeriodCutter> cutter;
    std::atomic<double> samplePosition{0.0};
    std::atomic<std::uint64_t> timeStampNanoseconds{0};
    std::atomic<ASIOCallbacks*> callbacks{nullptr};

    DeviceDiscovery discovery;
};

} // namespace vel::devicelink
