// The engine control panel: it starts the effect engine when the headset arrives and stops it when
// the headset goes, keeps the device manager's music pass-through in step with the driver's
// music-processing switch, and owns the effect host. The right panel keeps it hidden for the whole
// run; its work is what it does, not what it shows.
//
// At construction it asks for the effect named "default" (the microphone, unchanged, on both capture
// channels). Effect requests (code 3) from the right panel go on to the effect host.
#pragma once

#include "MainHostWindow.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::devicelink
{
class MyDevice;
}

namespace vel::host
{

class VstPanel : public juce::Component, public juce::MessageListener
{
public:
    VstPanel (devicelink::MyDevice& controlDevice, engine::SpecialAudioMgr& deviceManager,
              juce::PropertySet* userSettings);
    ~VstPanel() override;

    static constexpr const char* defaultEffectName = "default";

    // The headset is there: the driver's music processing on ({23, 59, 1}), the stereo stage passing
    // the music through, and the audio device opened unless it already is.
    void startEngineForHeadset();

    // Takes the driver's music-processing switch over into the stereo stage.
    void refreshFromDevice();

    // The headset is gone: the audio device is closed, so the engine stops.
    void stopEngine();

    MainHostWindow& getEffectHost() noexcept { return *effectHost; }

    void resized() override;
    void handleMessage (const juce::Message& message) override;

private:
    devicelink::MyDevice& device;
    engine::SpecialAudioMgr& deviceManager;
    std::unique_ptr<MainHostWindow> effectHost;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VstPanel)
};

} // namespace vel::host
