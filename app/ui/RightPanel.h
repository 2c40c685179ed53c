// The page host beside the left bar. It holds every feature page over its whole area and shows one
// at a time, as the left bar asks through the main window; it also relays effect requests to the
// engine control panel. It owns the application's one audio device manager, built before everything
// that borrows it, and the engine control panel, which it keeps hidden.
#pragma once

#include "EqPanel.h"
#include "HeadsetSteps.h"
#include "ManagerSwitches.h"
#include "MicPanel.h"
#include "SpecialAudioMgr.h"
#include "VolPanel.h"
#include "VstPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::devicelink
{
class MyDevice;
}

namespace vel::ui
{

class RightPanel : public juce::Component, public juce::MessageListener
{
public:
    // steps: the engine's part in the headset sequences; without one, the engine control panel's.
    RightPanel (devicelink::MyDevice& controlDevice, std::unique_ptr<HeadsetSteps> steps = nullptr);

    void resized() override;
    void handleMessage (const juce::Message& message) override;

    // The device-ready step of the connected sequence, and the engine's part when the headset goes.
    void startEngineForHeadset() { steps->startEngineForHeadset(); }
    void refreshEngineFromDevice() { steps->refreshEngineFromDevice(); }
    void refreshVolumeFromDevice()
    {
        steps->refreshVolumeFromDevice();
        volumePage.refresh();
    }
    void stopEngine() { steps->stopEngine(); }

    // The 8001 refresh of the volume, equaliser and microphone pages.
    void reloadTexts();

    panels::VolPanel& getVolumePage() noexcept { return volumePage; }
    panels::EqPanel& getEqualiserPage() noexcept { return equaliserPage; }
    panels::MicPanel& getMicrophonePage() noexcept { return microphonePage; }

    engine::SpecialAudioMgr& getAudioManager() noexcept { return audioManager; }
    host::VstPanel& getEngineControlPanel() noexcept { return *vstPanel; }

    // Where effect requests (code 3) go; the engine control panel unless another is set.
    void setEffectRequestTarget (juce::MessageListener* target) noexcept { effectRequestTarget = target; }

private:
    void show (juce::Component& page);

    devicelink::MyDevice& device;
    // The manager outlives everything that plays through it or switches it.
    engine::SpecialAudioMgr audioManager;
    ManagerSwitches switches{audioManager};
    std::unique_ptr<host::VstPanel> vstPanel;
    std::unique_ptr<HeadsetSteps> steps;
    juce::MessageListener* effectRequestTarget = nullptr;

    // The volume page sets the microphone's noise reducer, the equaliser page the equaliser on the
    // music path.
    panels::VolPanel volumePage{device, &switches, this};
    panels::EqPanel equaliserPage{&switches};
    panels::MicPanel microphonePage{this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightPanel)
};

} // namespace vel::ui
