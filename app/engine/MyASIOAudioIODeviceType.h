// The one audio device type the engine offers ("SAO"): its only device, "SAODEV", is the headset's
// in-process ASIO driver object. Nothing is looked up in the system's list of ASIO drivers.
#pragma once

#include "AsioDriverFactory.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <vector>

namespace vel::engine
{

class MyASIOAudioIODeviceType : public juce::AudioIODeviceType
{
public:
    explicit MyASIOAudioIODeviceType (ClassFactoryMaker makeFactory = makeApplicationClassFactory);
    ~MyASIOAudioIODeviceType() override;

    void scanForDevices() override;
    juce::StringArray getDeviceNames (bool wantInputNames) const override;
    int getDefaultDeviceIndex (bool forInput) const override;
    int getIndexOfDevice (juce::AudioIODevice* device, bool asInput) const override;
    bool hasSeparateInputsAndOutputs() const override { return false; }
    juce::AudioIODevice* createDevice (const juce::String& outputDeviceName,
                                       const juce::String& inputDeviceName) override;

    // A device tells its type's listeners that it reopened itself.
    void sendDeviceChange() { callDeviceChangeListeners(); }

    static constexpr const char* typeName = "SAO";
    static constexpr const char* deviceName = "SAODEV";

private:
    ClassFactoryMaker makeFactory;
    juce::StringArray deviceNames;
    std::vector<CLSID> classIds;
    bool scanned = false;

    JUCE_DECLARE_WEAK_REFERENCEABLE (MyASIOAudioIODeviceType)
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyASIOAudioIODeviceType)
};

} // namespace vel::engine
