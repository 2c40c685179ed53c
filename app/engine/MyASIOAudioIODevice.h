// The audio device over one IASIO driver object: the headset's own in-process driver ("SAODEV"),
// made through the application's class factory. It opens and starts the driver, converts each
// buffer switch between the driver's sample layouts and floats for its callback, answers the
// driver's messages and reopens itself when the driver asks for a reset (a rate change, the
// headset's link going away and coming back).
//
// Threads: every juce::AudioIODevice call and the reset timer run on the message thread; buffer
// switches and driver messages arrive on the driver's streaming thread. The buffer switch and the
// device's start and stop are serialised by callbackLock; the buffer switch allocates nothing.
#pragma once

#include "AsioDriverFactory.h"
#include "AsioSampleConversion.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <vector>

namespace vel::engine
{

class MyASIOAudioIODeviceType;

class MyASIOAudioIODevice : public juce::AudioIODevice, private juce::Timer
{
public:
    MyASIOAudioIODevice (MyASIOAudioIODeviceType* ownerType, const juce::String& deviceName, const CLSID& classId,
                         int slot, ClassFactoryMaker makeFactory);
    ~MyASIOAudioIODevice() override;

    //==============================================================================
    juce::StringArray getOutputChannelNames() override { return outputChannelNames; }
    juce::StringArray getInputChannelNames() override { return inputChannelNames; }
    juce::Array<double> getAvailableSampleRates() override { return sampleRates; }
    juce::Array<int> getAvailableBufferSizes() override { return bufferSizes; }
    int getDefaultBufferSize() override { return (int) preferredBufferSize; }

    juce::String open (const juce::BigInteger& inputChannels, const juce::BigInteger& outputChannels, double sampleRate,
                       int bufferSizeSamples) override;
    void close() override;
    bool isOpen() override { return deviceIsOpen || insideControlPanel; }
    void start (juce::AudioIODeviceCallback* callback) override;
    void stop() override;
    bool isPlaying() override { return driver != nullptr && currentCallback != nullptr; }
    juce::String getLastError() override { return error; }

    int getCurrentBufferSizeSamples() override { return currentBlockSize; }
    double getCurrentSampleRate() override { return currentSampleRate; }
    int getCurrentBitDepth() override { return currentBitDepth; }
    juce::BigInteger getActiveOutputChannels() const override { return activeOutputs; }
    juce::BigInteger getActiveInputChannels() const override { return activeInputs; }
    int getOutputLatencyInSamples() override { return (int) outputLatency; }
    int getInputLatencyInSamples() override { return (int) inputLatency; }

    bool hasControlPanel() const override { return true; }
    bool showControlPanel() override;
    bool setAudioPreprocessingEnabled (bool) override { return false; }
    int getXRunCount() const noexcept override { return xruns.load(); }

    //==============================================================================
    // What the slot's driver callbacks call (driver threads).
    void handleBufferSwitch (long bufferIndex) noexcept;
    void handleSampleRateChange() noexcept { resetRequest(); }
    long handleDriverMessage (long selector, long value) noexcept;

    int getSlot() const noexcept { return slot; }

    // How long open() waits for the driver's first buffer switch after start().
    static constexpr int startWaitSteps = 299;
    static constexpr int startWaitStepMs = 10;
    static constexpr int resetDelayMs = 500;
    static constexpr int controlPanelRetryMs = 100;

private:
    void timerCallback() override;
    void resetRequest() noexcept { startTimer (resetDelayMs); }

    // Driver object lifetime
    juce::String loadAndProbe();
    bool loadDriver();
    void releaseDriver();
    juce::String initialiseDriver();

    // What the driver offers
    void updateSampleRates();
    void reloadChannelNames();
    long refreshBufferSizes();
    int chooseBufferSize (int requested);
    void addBufferSizes();
    double readDriverSampleRate() const;
    void setDriverSampleRate (double newRate);
    void updateClockSources();
    void readLatencies();
    void createDummyBuffers();

    int prepareBufferInfos (const juce::BigInteger& inputs, const juce::BigInteger& outputs);
    void disposeBuffers();
    void processBuffer (long bufferIndex) noexcept;

    juce::WeakReference<MyASIOAudioIODeviceType> owner;
    const CLSID classId;
    const int slot;
    const ClassFactoryMaker makeFactory;

    IASIO* driver = nullptr;
    ASIOCallbacks callbacks{};
    juce::String error;

    long totalInputs = 0, totalOutputs = 0;
    juce::StringArray inputChannelNames, outputChannelNames;
    juce::Array<double> sampleRates;
    juce::Array<int> bufferSizes;
    long inputLatency = 0, outputLatency = 0;
    long minBufferSize = 0, maxBufferSize = 0, preferredBufferSize = 0, bufferGranularity = 0;
    ASIOClockSource clocks[32]{};
    int numClockSources = 0;

    int currentBlockSize = 0;
    int currentBitDepth = 16;
    double currentSampleRate = 0;
    juce::BigInteger activeInputs, activeOutputs;
    juce::AudioIODeviceCallback* currentCallback = nullptr;
    juce::CriticalSection callbackLock;

    // Sized when the device opens; the buffer switch only reads them.
    std::vector<ASIOBufferInfo> bufferInfos;
    std::vector<float*> inputPointers, outputPointers;
    std::vector<float> floatSpace;
    std::vector<AsioSampleFormat> inputFormats, outputFormats;
    int numActiveInputs = 0, numActiveOutputs = 0;

    bool deviceIsOpen = false, buffersCreated = false;
    std::atomic<bool> isStarted{false}, calledBack{false};
    bool postOutput = true, needToReset = false, insideControlPanel = false, shouldUsePreferredSize = false;
    std::atomic<int> xruns{0};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyASIOAudioIODevice)
};

} // namespace vel::engine
