// The bar across the top of the main window: logo with the headset state, settings and help
// buttons with their labels, and the window's own minimise and close buttons (the window has no
// native title bar). Dragging the bar moves the window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class TopPanel : public juce::Component, public juce::Button::Listener
{
public:
    TopPanel();

    void resized() override;
    void buttonClicked (juce::Button* button) override;
    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;

    // Takes the two labels' texts from the current language again.
    void reloadTexts();

    // Shows the enabled logo while the headset is connected, the disabled one otherwise.
    void setLogoEnabled (bool enabled);
    bool isLogoEnabled() const noexcept { return logoEnabled; }

    juce::Button& getCloseButton() noexcept { return closeButton; }
    juce::Button& getMinimiseButton() noexcept { return minimiseButton; }
    juce::Button& getSettingsButton() noexcept { return settingsButton; }
    juce::Button& getHelpButton() noexcept { return helpButton; }
    const juce::Label& getSettingsLabel() const noexcept { return setLabel; }
    const juce::Label& getHelpLabel() const noexcept { return helpLabel; }

private:
    void postToWindow (int command);

    juce::Image logoEnabledImage, logoDisabledImage;
    bool logoEnabled = false;

    juce::ImageComponent background;
    juce::ShapeButton closeButton;
    juce::ShapeButton minimiseButton;
    juce::Label setLabel, helpLabel;
    juce::ImageComponent logoMask;
    juce::ImageButton settingsButton, helpButton;

    juce::ComponentDragger dragger;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TopPanel)
};

} // namespace vel::ui
