// The look of the main window and everything in it: the framework's dark version 4 look in the
// panel's own dark grey, with a typeface that covers Chinese and Latin, since the framework does
// no per-glyph fallback here.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class MainLook : public juce::LookAndFeel_V4
{
public:
    static constexpr juce::uint32 panelGrey = 0xff26282b;

    MainLook();

    // Texts in the default typeface are written in Noto Sans CJK SC when it is installed.
    juce::Typeface::Ptr getTypefaceForFont (const juce::Font& font) override;

    // The colours the application gives the look at start-up: window, widget and menu
    // backgrounds, and the combo box, popup menu and text button backgrounds.
    void applyPanelColours();
};

} // namespace vel::ui
