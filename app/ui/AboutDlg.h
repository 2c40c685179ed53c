// The About window opened by the top bar's help button.
#pragma once

#include "AboutContent.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class AboutDlg : public juce::DocumentWindow
{
public:
    static constexpr int width = 400;
    static constexpr int height = 200;

    AboutDlg();

    void closeButtonPressed() override { exitModalState (1); }

    // The content keeps the bounds it was given; the window does not lay it out again.
    void resized() override {}

    AboutContent& getContent() noexcept { return *content; }

    // Builds the window centred on the screen and returns when the user has closed it.
    static int showModal();

private:
    AboutContent* content;
};

} // namespace vel::ui
