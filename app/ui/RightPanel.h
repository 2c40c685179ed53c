// The page host beside the left bar. It holds every feature page over its whole area and shows one
// at a time, as the left bar asks through the main window; it also relays effect requests to the
// engine control panel.
#pragma once

#include "EqPanel.h"
#include "HeadsetSteps.h"
#include "MicPanel.h"
#include "VolPanel.h"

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
    // steps: the engine's part in the headset sequences; without one, EngineStandIn on the device.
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

    // Where effect requests (code 3) go; the engine control panel registers itself here.
    void setEffectRequestTarget (juce::MessageListener* target) noexcept { effectRequestTarget = target; }

private:
    void show (juce::Component& page);

    devicelink::MyDevice& device;
    std::unique_ptr<HeadsetSteps> steps;
    juce::MessageListener* effectRequestTarget = nullptr;

    // Until the device manager is part of this build, the noise reducer and equaliser switches are
    // only remembered.
    panels::VolPanel volumePage{device, nullptr, this};
    panels::EqPanel equaliserPage{nullptr};
    panels::MicPanel microphonePage{this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (RightPanel)
};

} // namespace vel::ui
