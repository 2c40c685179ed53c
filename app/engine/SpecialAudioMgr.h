// The application's one audio device manager: the effect engine's core. It offers exactly one
// device type, the headset's own ASIO device, and always opens it with four inputs and four
// outputs. Around the registered audio callbacks (the effect graph's player) it runs two stages of
// its own: the microphone stage on device input 0 before them (through the noise reducer when that
// is on), and the stereo stage after them, which carries the Windows playback from device inputs
// 2-3 to outputs 2-3, through the equaliser when that is on. After each device (re)configuration it
// prepares the processors it drives for the device's rate.
//
// What the device channels carry:
//   input 0 (1 a copy)  the microphone
//   inputs 2-3          the Windows playback while the headset's music processing is on
//   outputs 0-1         the processed microphone: the Windows capture stream and the monitor
//   outputs 2-3         the music for the headphones while music processing is on
//
// Threads: everything here runs on the message thread except the audio block, which runs on the
// driver's streaming thread (see SpecialAudioMgrAudioBlock.cpp for its rules). The three flags are
// written on the message thread and read once per block stage on the audio thread.
#pragma once

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <memory>

namespace vel::engine
{

class SpecialAudioMgr : public juce::ChangeBroadcaster
{
public:
    using AudioDeviceSetup = juce::AudioDeviceManager::AudioDeviceSetup;

    SpecialAudioMgr();
    ~SpecialAudioMgr() override;

    //==============================================================================
    // Device types and devices

    // Appends the one device type the engine offers.
    virtual void createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types);
    const juce::OwnedArray<juce::AudioIODeviceType>& getAvailableDeviceTypes();
    juce::AudioIODeviceType* getCurrentDeviceTypeObject() const;

    // Opens the headset's device with inputs 0-3 and outputs 0-3, whatever the arguments say.
    // Returns the error text, empty on success.
    juce::String initialiseWithDefaultDevices (int numInputChannelsNeeded, int numOutputChannelsNeeded);
    juce::String setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool treatAsChosenDevice);
    AudioDeviceSetup getAudioDeviceSetup() const { return currentSetup; }

    juce::AudioIODevice* getCurrentAudioDevice() const noexcept { return currentAudioDevice.get(); }
    void closeAudioDevice();
    void restartLastAudioDevice();

    //==============================================================================
    // Callbacks

    void addAudioCallback (juce::AudioIODeviceCallback* callback);
    void removeAudioCallback (juce::AudioIODeviceCallback* callback);
    void addMidiInputDeviceCallback (const juce::String& deviceIdentifier, juce::MidiInputCallback* callback);
    void removeMidiInputDeviceCallback (const juce::String& deviceIdentifier, juce::MidiInputCallback* callback);
    juce::CriticalSection& getAudioCallbackLock() noexcept { return audioCallbackLock; }

    // The load measurer's figures: the callbacks' and the stereo stage's share of the block's real
    // time (smoothed), and the blocks that took longer than their real time.
    double getCpuUsage() const { return loadMeasurer.getLoadAsProportion(); }
    int getLoadOverruns() const { return loadMeasurer.getXRunCount(); }
    // Overruns of the block and those the driver reported.
    int getXRunCount() const noexcept;

    //==============================================================================
    // Switches, read by the audio thread at the start of each block stage.

    // Device outputs 2-3 become device inputs 2-3 (through the equaliser when it is on).
    std::atomic<bool> stereoPassThrough{false};
    // The microphone runs through the noise reducer.
    std::atomic<bool> micDenoiseEnabled{true};
    // The stereo stage runs the "VT-MP" equaliser when it is loaded.
    std::atomic<bool> stereoEffectEnabled{false};

    // The microphone's noise reducer ("降噪D"; it shares the fourth "VT-DN" instance with graph nodes).
    juce::AudioProcessor& getMicDenoiser() noexcept { return *micDenoiser; }

    // The block size the manager prepares its processors for.
    static constexpr int processorBlockSize = 512;
    static constexpr int deviceChannels = 4;

private:
    class CallbackHandler;

    void scanDevicesIfNeeded();
    void insertDefaultDeviceNames (AudioDeviceSetup& setup) const;
    void deleteCurrentDevice();
    void stopDevice();
    void updateCurrentSetup();
    void prepareProcessors (double sampleRate);

    // CallbackHandler's work
    void audioBlock (const float* const* inputs, int numInputs, float* const* outputs, int numOutputs, int numSamples,
                     const juce::AudioIODeviceCallbackContext& context) noexcept;
    void deviceAboutToStart (juce::AudioIODevice* device);
    void deviceStopped();
    void deviceError (const juce::String& message);
    void incomingMidi (juce::MidiInput* source, const juce::MidiMessage& message);
    void deviceListChanged();

    juce::OwnedArray<juce::AudioIODeviceType> availableDeviceTypes;
    juce::OwnedArray<AudioDeviceSetup> lastDeviceTypeConfigs;
    juce::String currentDeviceType;
    AudioDeviceSetup currentSetup;
    std::unique_ptr<juce::AudioIODevice> currentAudioDevice;
    juce::BigInteger inputChannels, outputChannels;
    int numInputChansNeeded = 2, numOutputChansNeeded = 2;
    bool listNeedsScanning = true;

    juce::Array<juce::AudioIODeviceCallback*> callbacks;
    juce::CriticalSection audioCallbackLock, midiCallbackLock;
    struct MidiCallbackInfo
    {
        juce::String deviceIdentifier;
        juce::MidiInputCallback* callback;
    };
    juce::Array<MidiCallbackInfo> midiCallbacks;
    juce::AudioProcessLoadMeasurer loadMeasurer;

    // Work buffers of the audio block; they grow only when a block is larger than any before.
    juce::AudioBuffer<float> stereoBuffer, graphInput, micBuffer, tempBuffer;
    juce::MidiBuffer processorMidi;
    std::unique_ptr<juce::AudioProcessor> micDenoiser;
    double preparedRate = 0;

    std::unique_ptr<CallbackHandler> callbackHandler;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SpecialAudioMgr)
};

} // namespace vel::engine
