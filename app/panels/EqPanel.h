// The equaliser page: fifteen bands on the "VT-MP" component, three factory presets, three user
// curves kept in the settings, reset to flat and the switch that puts the equaliser on the music.
// The page processes nothing itself; it sets the component and remembers what the user chose.
#pragma once

#include "BlueSliderLook.h"
#include "EQToggle.h"
#include "EngineSwitches.h"
#include "EqPresets.h"
#include "MyToggle.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::panels
{

class EqPanel : public juce::Component, public juce::Button::Listener, public juce::Slider::Listener
{
public:
    // switches may be null while no device manager exists; the switch is then only remembered.
    explicit EqPanel (EngineSwitches* switches);
    ~EqPanel() override;

    void reloadTexts();
    void resized() override;

    void buttonClicked (juce::Button* button) override;
    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;

    // Gain in dB and the component's normalised value, which spans -24 .. +24 dB.
    static float toParameter (double gain) { return (float) ((gain + 24.0) / 48.0); }
    static double toGain (float parameter) { return (double) parameter * 48.0 - 24.0; }

    static constexpr int choiceCount = 6; // presets 1-3, then user slots 1-3

    juce::Slider& getBand (int band) noexcept { return bands[(size_t) band]; }
    EQToggle& getChoice (int index) noexcept { return choices[(size_t) index]; }
    EQToggle& getResetButton() noexcept { return resetButton; }
    EQToggle& getSaveButton() noexcept { return saveButton; }
    MyToggle& getSwitch() noexcept { return eqSwitch; }
    int getCurrentSlot() const noexcept { return currentSlot; }
    // How often the page has been laid out; it is laid out again each time it is brought up.
    int getLayoutCount() const noexcept { return layoutCount; }

private:
    void setBand (int band, double gain);
    void flatten();
    void showParameters();
    void choose (int index);

    EngineSwitches* engineSwitches;
    int currentSlot = 0;
    int layoutCount = 0;
    std::array<juce::String, 3> userSlots;
    EqPresets presets;

    ui::BlueSliderLook sliderLook;
    juce::Label title, scale;
    std::array<juce::Slider, eqBandCount> bands;
    std::array<juce::Label, eqBandCount> frequencies;
    MyToggle eqSwitch;
    std::array<EQToggle, choiceCount> choices;
    EQToggle resetButton, saveButton;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqPanel)
};

} // namespace vel::panels
