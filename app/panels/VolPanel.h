// The volume page: the headset's mixing levels and monitor switch, sent to the driver as device
// commands, and the microphone noise reducer's switch and strength.
#pragma once

#include "BlueSliderLook.h"
#include "EngineSwitches.h"
#include "MyToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vel::devicelink
{
class MyDevice;
}

namespace vel::panels
{

class VolPanel : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    // switches may be null while no device manager exists; the noise reducer switch is then only
    // remembered. messageTarget: the right panel's listener.
    VolPanel (devicelink::MyDevice& controlDevice, EngineSwitches* switches, juce::MessageListener* messageTarget);
    ~VolPanel() override;

    // Reads the mixer state from the headset and moves the controls, sending nothing back.
    void refresh();

    void reloadTexts();
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    // Level slider n (1..5) carries device channel levelChannel[n - 1].
    static constexpr std::array<int, 5> levelChannel{1, 2, 4, 3, 5};
    static constexpr int levelStep = 2;

    juce::Slider& getLevelSlider (int number) noexcept { return levelSliders[(size_t) number - 1]; }
    juce::Slider& getNoiseSlider() noexcept { return noiseSlider; }
    MyToggle& getMonitorSwitch() noexcept { return monitorSwitch; }
    MyToggle& getNoiseSwitch() noexcept { return noiseSwitch; }
    MyToggle& getSecondSwitch() noexcept { return secondSwitch; }

private:
    void sendCommand (std::uint32_t subCode, std::uint32_t first, std::uint32_t second = 0);
    void setStrength (double value);
    void styleSlider (juce::Slider& slider, bool shown);

    devicelink::MyDevice& device;
    EngineSwitches* engineSwitches;
    juce::MessageListener* target;

    ui::BlueSliderLook sliderLook;
    juce::Label title;
    MyToggle monitorSwitch, noiseSwitch, secondSwitch{"闪避"};
    std::array<juce::Slider, 5> levelSliders;
    juce::Slider noiseSlider;
    std::array<juce::Label, 6> captions;
    juce::ImageComponent devicePicture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (VolPanel)
};

} // namespace vel::panels
