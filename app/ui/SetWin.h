// The settings window's content: the language box and the start-at-log-on switch.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class SetWin : public juce::Component, public juce::ComboBox::Listener, public juce::Button::Listener
{
public:
    // Tall enough for the last row (the second box at y 160) and a margin below it.
    static constexpr int width = 260;
    static constexpr int height = 190;

    explicit SetWin (juce::Component* mainWindow);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;

    juce::ComboBox& getLanguageBox() noexcept { return languageBox; }
    juce::ComboBox& getSecondBox() noexcept { return secondBox; }
    juce::ToggleButton& getAutostartSwitch() noexcept { return autostartSwitch; }
    juce::Button& getCloseButton() noexcept { return closeButton; }
    const juce::Label& getHeading() const noexcept { return heading; }
    const juce::Label& getAutostartLabel() const noexcept { return autostartLabel; }
    const juce::Label& getLanguageLabel() const noexcept { return languageLabel; }

private:
    void reloadTexts();

    juce::Component::SafePointer<juce::Component> mainWindow;

    juce::Label heading, autostartLabel, languageLabel, secondLabel;
    juce::ToggleButton autostartSwitch;
    juce::ComboBox languageBox, secondBox;
    juce::ShapeButton closeButton;
    juce::Image background, icon;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SetWin)
};

} // namespace vel::ui
