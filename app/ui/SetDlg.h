// The settings window: language and start at log-on. It runs modally over the main window and is
// destroyed when it closes.
#pragma once

#include "SetWin.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class SetDlg : public juce::DocumentWindow
{
public:
    static constexpr int width = SetWin::width;
    static constexpr int height = SetWin::height;

    // mainWindow receives the 8001 refresh after a language change.
    explicit SetDlg (juce::Component* mainWindow);

    void closeButtonPressed() override { exitModalState (1); }
    juce::BorderSize<int> getBorderThickness() override { return {}; }

    SetWin& getSetWin() noexcept { return *setWin; }

    // Builds the window centred on the screen and returns when the user has closed it.
    static int showModal (juce::Component* mainWindow);

private:
    SetWin* setWin;
};

} // namespace vel::ui
