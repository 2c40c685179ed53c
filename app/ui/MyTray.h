// The tray icon: a left click brings the main window back, a right click offers the menu with
// "Show Main Window" and "Exit", the only way to end the panel from the desktop.
#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

namespace vel::ui
{

class MyTray : public juce::SystemTrayIconComponent, private juce::Timer
{
public:
    static constexpr int showMainWindowItem = 3;
    static constexpr int exitItem = 2;

    explicit MyTray (juce::DocumentWindow* mainWindow);

    void mouseDown (const juce::MouseEvent& event) override;

    // What a menu choice does; 0 (dismissed) does nothing.
    void menuItemChosen (int result);

    // Un-minimises and shows the main window.
    void showMainWindow();

    // False when the desktop had no notification area to put the icon in.
    bool isIconShown() const noexcept { return iconShown; }

private:
    void timerCallback() override;

    juce::Component::SafePointer<juce::DocumentWindow> mainWindow;
    bool iconShown = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyTray)
};

} // namespace vel::ui
