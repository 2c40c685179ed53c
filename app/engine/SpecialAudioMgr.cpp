/*
 * Runs the manager's message-thread side: it builds and scans the device types once, picks the
 * current type, opens and starts the device, and passes the device's notifications on to the
 * registered callbacks. A device is opened by initialiseWithDefaultDevices, which fills in the
 * default device names and hands the setup to setAudioDeviceSetup. That method creates, opens and
 * starts the device with CallbackHandler as its callback, then prepares the processors for the
 * device's actual rate. The callback list is shared with the audio block under audioCallbackLock,
 * and the MIDI list is guarded by midiCallbackLock. When the device list changes and the open
 * device is gone, the type's default device is opened in its place.
 */
#include "SpecialAudioMgr.h"

#include "ComponentSlots.h"
#include "DenoisePlugins.h"
#include "MyASIOAudioIODeviceType.h"

namespace vel::engine
{

//==============================================================================
// The device's callback: the audio block and the device's news, passed on to the manager.

class SpecialAudioMgr::CallbackHandler : public juce::AudioIODeviceCallback,
                                         public juce::MidiInputCallback,
                                         public juce::AudioIODeviceType::Listener
{
public:
    // The handler only forwards calls; the manager owns it through callbackHandler and registers
    // it with the device and as the device types' listener.
    explicit CallbackHandler (SpecialAudioMgr& manager) noexcept : owner (manager) {}

    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        owner.audioBlock (inputs, numInputs, outputs, numOutputs, numSamples, context);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override { owner.deviceAboutToStart (device); }
    void audioDeviceStopped() override { owner.deviceStopped(); }
    void audioDeviceError (const juce::String& message) override { owner.deviceError (message); }
    void handleIncomingMidiMessage (juce::MidiInput* source, const juce::MidiMessage& message) override
    {
        owner.incomingMidi (source, message);
    }
    void audioDeviceListChanged() override { owner.deviceListChanged(); }

private:
    SpecialAudioMgr& owner;
};

//==============================================================================

SpecialAudioMgr::SpecialAudioMgr()
    : stereoBuffer (2, processorBlockSize), graphInput (deviceChannels, processorBlockSize),
      micBuffer (1, processorBlockSize), tempBuffer (deviceChannels, processorBlockSize),
      micDenoiser (std::make_unique<DenoisePluginD>()), callbackHandler (std::make_unique<CallbackHandler> (*this))
{
    // The audio block writes only channel 0 of graphInput, so this clear is what keeps channels
    // 1-3 silent for the callbacks.
    graphInput.clear();
    stereoBuffer.clear();
    micBuffer.clear();
}

SpecialAudioMgr::~SpecialAudioMgr()
{
    // The device goes first, while the noise reducer its blocks use still exists.
    currentAudioDevice.reset();
    micDenoiser.reset();
}

void SpecialAudioMgr::createAudioDeviceTypes (juce::OwnedArray<juce::AudioIODeviceType>& types)
{
    // The array takes ownership of the new type.
    types.add (new MyASIOAudioIODeviceType());
}

void SpecialAudioMgr::scanDevicesIfNeeded()
{
    // The flag starts true and is cleared here, so building and scanning happen on first use.
    if (!listNeedsScanning)
        return;
    listNeedsScanning = false;

    if (availableDeviceTypes.isEmpty())
    {
        juce::OwnedArray<juce::AudioIODeviceType> types;
        createAudioDeviceTypes (types);
        for (auto* type : types)
        {
            availableDeviceTypes.add (type);
            // lastDeviceTypeConfigs stays index-parallel with availableDeviceTypes;
            // setAudioDeviceSetup stores each type's last setup at the same index.
            lastDeviceTypeConfigs.add (new AudioDeviceSetup());
            // Device-list changes of each type reach deviceListChanged through the handler.
            type->addListener (callbackHandler.get());
        }
        // Ownership has moved to availableDeviceTypes, so the temporary array lets go without
        // deleting; deleting here would free types still in use.
        types.clear (false);
    }

    for (auto* type : availableDeviceTypes)
        type->scanForDevices();

    // The first type that lists a device becomes the current one.
    if (getCurrentDeviceTypeObject() == nullptr || currentDeviceType.isEmpty())
        for (auto* type : availableDeviceTypes)
            if (!type->getDeviceNames (false).isEmpty() || !type->getDeviceNames (true).isEmpty())
            {
                currentDeviceType = type->getTypeName();
                break;
            }
}

const juce::OwnedArray<juce::AudioIODeviceType>& SpecialAudioMgr::getAvailableDeviceTypes()
{
    scanDevicesIfNeeded();
    return availableDeviceTypes;
}

juce::AudioIODeviceType* SpecialAudioMgr::getCurrentDeviceTypeObject() const
{
    for (auto* type : availableDeviceTypes)
        if (type->getTypeName() == currentDeviceType)
            return type;
    // An unmatched or empty currentDeviceType falls back to the first type, so the result is null
    // only when no type exists.
    return availableDeviceTypes.getFirst();
}

//==============================================================================
// Opening

juce::String SpecialAudioMgr::initialiseWithDefaultDevices (int, int)
{
    // The headset's device always gets its four inputs and outputs; there is no saved state and
    // no preferred device to look for.
    scanDevicesIfNeeded();
    // These counts gate insertDefaultDeviceNames and size the default channel ranges, so the
    // device opens with channels 0-3 on both sides.
    numInputChansNeeded = deviceChannels;
    numOutputChansNeeded = deviceChannels;

    // A fresh setup has empty names and uses the default channels, so insertDefaultDeviceNames
    // fills in both names and setAudioDeviceSetup enables channels 0-3.
    AudioDeviceSetup setup;
    insertDefaultDeviceNames (setup);
    return setAudioDeviceSetup (setup, false);
}

void SpecialAudioMgr::insertDefaultDeviceNames (AudioDeviceSetup& setup) const
{
    if (auto* type = getCurrentDeviceTypeObject())
    {
        // Only empty names are filled, so names chosen by the caller are kept.
        if (numOutputChansNeeded > 0 && setup.outputDeviceName.isEmpty())
            setup.outputDeviceName = type->getDeviceNames (false)[type->getDefaultDeviceIndex (false)];
        if (numInputChansNeeded > 0 && setup.inputDeviceName.isEmpty())
            setup.inputDeviceName = type->getDeviceNames (true)[type->getDefaultDeviceIndex (true)];
    }
}

juce::String SpecialAudioMgr::setAudioDeviceSetup (const AudioDeviceSetup& newSetup, bool)
{
    // A repeated setup with the device open changes nothing and sends no change message.
    if (newSetup == currentSetup && currentAudioDevice != nullptr)
        return {};
    if (newSetup != currentSetup)
        sendChangeMessage();

    // The device is stopped before any change; every failure path below deletes it and returns the
    // error text.
    stopDevice();
    scanDevicesIfNeeded();

    auto* type = getCurrentDeviceTypeObject();
    // A setup with both names empty is how a caller closes the device.
    if (type == nullptr || (newSetup.inputDeviceName.isEmpty() && newSetup.outputDeviceName.isEmpty()))
    {
        deleteCurrentDevice();
        return {};
    }

    // The device is recreated only when a name changes or none is open; otherwise only the
    // channels, rate and size are applied again through open.
    if (currentSetup.inputDeviceName != newSetup.inputDeviceName ||
        currentSetup.outputDeviceName != newSetup.outputDeviceName || currentAudioDevice == nullptr)
    {
        deleteCurrentDevice();

        for (const auto& name : {newSetup.outputDeviceName, newSetup.inputDeviceName})
            if (name.isNotEmpty() && !type->getDeviceNames (false).contains (name.trim(), true))
                return "No such device: " + name;

        currentAudioDevice.reset (type->createDevice (newSetup.outputDeviceName, newSetup.inputDeviceName));

        const auto error = currentAudioDevice == nullptr
                               ? juce::String ("Can't open the audio device!\n\n"
                                               "This may be because another application is currently using the "
                                               "same device - if so, you should close any other applications and "
                                               "try again!")
                               : currentAudioDevice->getLastError();
        if (error.isNotEmpty())
        {
            deleteCurrentDevice();
            return error;
        }

        // With default channels, setRange(0, 4, true) turns on bits 0-3, that is, channels 0 to 3.
        if (newSetup.useDefaultInputChannels)
        {
            inputChannels.clear();
            inputChannels.setRange (0, numInputChansNeeded, true);
        }
        if (newSetup.useDefaultOutputChannels)
        {
            outputChannels.clear();
            outputChannels.setRange (0, numOutputChansNeeded, true);
        }
        if (newSetup.inputDeviceName.isEmpty())
            inputChannels.clear();
        if (newSetup.outputDeviceName.isEmpty())
            outputChannels.clear();
    }

    if (!newSetup.useDefaultInputChannels)
        inputChannels = newSetup.inputChannels;
    if (!newSetup.useDefaultOutputChannels)
        outputChannels = newSetup.outputChannels;

    currentSetup = newSetup;

    // With no channels wanted, the device is kept but left stopped and unopened.
    if (inputChannels.isZero() && outputChannels.isZero())
        return {};

    // The rate asked for if offered, else the device's own, else the lowest from 44100 up, else
    // the first offered; the size asked for if offered, else the device's default.
    const auto rates = currentAudioDevice->getAvailableSampleRates();
    auto rate = newSetup.sampleRate;
    if (!(rate > 0 && rates.contains (rate)))
    {
        rate = currentAudioDevice->getCurrentSampleRate();
        if (!(rate > 0 && rates.contains (rate)))
        {
            // A lowest below 1 means no rate of 44100 or more has been seen yet. For example,
            // offered {32000, 48000, 96000} gives 48000, while offered {22050, 32000} gives
            // rates[0], 22050.
            double lowest = 0;
            for (auto offered : rates)
                if (offered >= 44100.0 && (lowest < 1.0 || offered < lowest))
                    lowest = offered;
            rate = lowest > 0 ? lowest : rates[0];
        }
    }
    currentSetup.sampleRate = rate;

    // For example, asking for 256 when the device offers {128, 512} gives the device's default
    // size.
    currentSetup.bufferSize =
        newSetup.bufferSize > 0 && currentAudioDevice->getAvailableBufferSizes().contains (newSetup.bufferSize)
            ? newSetup.bufferSize
            : currentAudioDevice->getDefaultBufferSize();

    auto error =
        currentAudioDevice->open (inputChannels, outputChannels, currentSetup.sampleRate, currentSetup.bufferSize);
    if (error.isEmpty())
    {
        // The type name is taken only after a successful open.
        currentDeviceType = currentAudioDevice->getTypeName();
        currentAudioDevice->start (callbackHandler.get());
        // Starting can fail too; the device reports that through its last error.
        error = currentAudioDevice->getLastError();
    }

    if (error.isNotEmpty())
    {
        deleteCurrentDevice();
        return error;
    }

    // The requested values are replaced by what the device actually runs with, and that setup is
    // remembered for its type.
    updateCurrentSetup();
    for (int i = 0; i < availableDeviceTypes.size(); ++i)
        if (availableDeviceTypes[i]->getTypeName() == currentDeviceType)
            *lastDeviceTypeConfigs[i] = currentSetup;

    // This sets preparedRate, which deviceAboutToStart compares with the device's rate on later
    // restarts.
    prepareProcessors (currentAudioDevice->getCurrentSampleRate());
    return {};
}

void SpecialAudioMgr::updateCurrentSetup()
{
    if (currentAudioDevice == nullptr)
        return;
    currentSetup.sampleRate = currentAudioDevice->getCurrentSampleRate();
    currentSetup.bufferSize = currentAudioDevice->getCurrentBufferSizeSamples();
    currentSetup.inputChannels = currentAudioDevice->getActiveInputChannels();
    currentSetup.outputChannels = currentAudioDevice->getActiveOutputChannels();
}

// The processors run on the audio thread; they are prepared under the audio-callback lock so that
// no block runs through them while they change.
void SpecialAudioMgr::prepareProcessors (double sampleRate)
{
    const juce::ScopedLock sl (audioCallbackLock);
    prepareEqualiser (sampleRate);
    micDenoiser->setRateAndBufferSizeDetails (sampleRate, processorBlockSize);
    micDenoiser->prepareToPlay (sampleRate, processorBlockSize);
    // It stays 0 until the first preparation, and deviceAboutToStart skips re-preparing while it
    // is 0.
    preparedRate = sampleRate;
}

void SpecialAudioMgr::deleteCurrentDevice()
{
    currentAudioDevice.reset();
    // Clearing the names makes restartLastAudioDevice do nothing, unlike closeAudioDevice, which
    // keeps them.
    currentSetup.inputDeviceName.clear();
    currentSetup.outputDeviceName.clear();
}

void SpecialAudioMgr::stopDevice()
{
    if (currentAudioDevice != nullptr)
        currentAudioDevice->stop();
}

void SpecialAudioMgr::closeAudioDevice()
{
    stopDevice();
    currentAudioDevice.reset();
    loadMeasurer.reset();
}

void SpecialAudioMgr::restartLastAudioDevice()
{
    // A restart happens only after closeAudioDevice: the device is gone but its names remain, so
    // the last setup is opened again.
    if (currentAudioDevice != nullptr ||
        (currentSetup.inputDeviceName.isEmpty() && currentSetup.outputDeviceName.isEmpty()))
        return;
    const AudioDeviceSetup setup (currentSetup);
    setAudioDeviceSetup (setup, false);
}

int SpecialAudioMgr::getXRunCount() const noexcept
{
    const int deviceOverruns = currentAudioDevice != nullptr ? currentAudioDevice->getXRunCount() : 0;
    // A negative count from the device adds nothing to the block overruns.
    return juce::jmax (0, deviceOverruns) + loadMeasurer.getXRunCount();
}

//==============================================================================
// Callbacks

void SpecialAudioMgr::addAudioCallback (juce::AudioIODeviceCallback* callback)
{
    {
        const juce::ScopedLock sl (audioCallbackLock);
        // Null and already registered callbacks are ignored.
        if (callback == nullptr || callbacks.contains (callback))
            return;
    }

    // The callback is prepared outside the lock so that its preparation does not hold up the audio
    // thread; it joins the list only afterwards, ready for its first block.
    if (currentAudioDevice != nullptr)
        callback->audioDeviceAboutToStart (currentAudioDevice.get());

    const juce::ScopedLock sl (audioCallbackLock);
    callbacks.add (callback);
}

void SpecialAudioMgr::removeAudioCallback (juce::AudioIODeviceCallback* callback)
{
    if (callback == nullptr)
        return;

    bool wasRunning = currentAudioDevice != nullptr;
    {
        const juce::ScopedLock sl (audioCallbackLock);
        // audioDeviceStopped is sent only to a callback that was registered while a device
        // existed, and it is called after the lock is released.
        wasRunning = wasRunning && callbacks.contains (callback);
        callbacks.removeFirstMatchingValue (callback);
    }
    if (wasRunning)
        callback->audioDeviceStopped();
}

void SpecialAudioMgr::addMidiInputDeviceCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    // Removing first keeps a repeated registration from adding a duplicate.
    removeMidiInputDeviceCallback (identifier, callback);
    if (identifier.isNotEmpty() || callback == nullptr)
        return; // no MIDI device is ever opened; only the "all devices" registration is kept
    const juce::ScopedLock sl (midiCallbackLock);
    midiCallbacks.add ({identifier, callback});
}

void SpecialAudioMgr::removeMidiInputDeviceCallback (const juce::String& identifier, juce::MidiInputCallback* callback)
{
    const juce::ScopedLock sl (midiCallbackLock);
    // The loop walks backwards so that remove(i) skips no entry.
    for (int i = midiCallbacks.size(); --i >= 0;)
        if (midiCallbacks.getReference (i).callback == callback &&
            midiCallbacks.getReference (i).deviceIdentifier == identifier)
            midiCallbacks.remove (i);
}

void SpecialAudioMgr::deviceAboutToStart (juce::AudioIODevice* device)
{
    // The load measurer is reset to the new rate and block size so its figures fit the new block
    // time.
    loadMeasurer.reset (device->getCurrentSampleRate(), device->getCurrentBufferSizeSamples());
    updateCurrentSetup();

    // A device that reopened itself at another rate (the headset's rate changed) gets processors
    // prepared for it before its first block.
    if (preparedRate > 0 && device->getCurrentSampleRate() > 0 && device->getCurrentSampleRate() != preparedRate)
        prepareProcessors (device->getCurrentSampleRate());

    {
        const juce::ScopedLock sl (audioCallbackLock);
        // Callbacks are notified under the lock, so none runs a block while being prepared.
        for (int i = callbacks.size(); --i >= 0;)
            callbacks.getUnchecked (i)->audioDeviceAboutToStart (device);
    }
    sendChangeMessage();
}

void SpecialAudioMgr::deviceStopped()
{
    // The change message is sent before the lock is taken; the measurer and callbacks are reset
    // under it.
    sendChangeMessage();
    const juce::ScopedLock sl (audioCallbackLock);
    loadMeasurer.reset();
    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceStopped();
}

void SpecialAudioMgr::deviceError (const juce::String& message)
{
    const juce::ScopedLock sl (audioCallbackLock);
    for (int i = callbacks.size(); --i >= 0;)
        callbacks.getUnchecked (i)->audioDeviceError (message);
}

void SpecialAudioMgr::incomingMidi (juce::MidiInput* source, const juce::MidiMessage& message)
{
    // Active sensing and clock messages are dropped before the lock is taken.
    if (message.isActiveSense() || message.isMidiClock())
        return;
    const juce::ScopedLock sl (midiCallbackLock);
    for (auto& info : midiCallbacks)
        info.callback->handleIncomingMidiMessage (source, message);
}

void SpecialAudioMgr::deviceListChanged()
{
    // The open device counts as gone when its name is no longer in its own type's input or output
    // list.
    if (currentAudioDevice != nullptr)
    {
        bool stillListed = false;
        for (auto* type : availableDeviceTypes)
            if (type->getTypeName() == currentAudioDevice->getTypeName())
                stillListed = stillListed || type->getDeviceNames (false).contains (currentAudioDevice->getName()) ||
                              type->getDeviceNames (true).contains (currentAudioDevice->getName());

        if (!stillListed)
        {
            // The old setup is copied so the reopened device keeps its channels, rate and size.
            const auto setup = currentSetup;
            closeAudioDevice();
            auto fresh = setup;
            // The names are cleared so that insertDefaultDeviceNames, which fills only empty
            // names, puts in the type's default devices.
            fresh.inputDeviceName.clear();
            fresh.outputDeviceName.clear();
            insertDefaultDeviceNames (fresh);
            setAudioDeviceSetup (fresh, false);
        }
        // This changes nothing when the reopen failed and no device is left.
        updateCurrentSetup();
    }
    sendChangeMessage();
}

} // namespace vel::engine
