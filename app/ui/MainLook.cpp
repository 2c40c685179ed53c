/*
 * Sets the default sans-serif family to the CJK typeface and returns that typeface, regular or
 * bold, for fonts asking for the default family, falling back to the V4 look otherwise.
 * applyPanelColours recolours the current scheme's backgrounds and three widget colours with the
 * panel grey.
 */
#include "MainLook.h"

#include "CjkTypeface.h"

namespace vel::ui
{

MainLook::MainLook()
{
    setDefaultSansSerifTypefaceName (CjkTypeface::familyName);
}

juce::Typeface::Ptr MainLook::getTypefaceForFont (const juce::Font& font)
{
    // This match holds only because the constructor renamed the default sans-serif family; when
    // CjkTypeface::get returns null, the base lookup below is used.
    if (font.getTypefaceName() == juce::Font::getDefaultSansSerifFontName())
        if (auto typeface = CjkTypeface::get (font.isBold()))
            return typeface;

    return juce::LookAndFeel_V4::getTypefaceForFont (font);
}

void MainLook::applyPanelColours()
{
    const juce::Colour grey (panelGrey);

    auto& scheme = getCurrentColourScheme();
    scheme.setUIColour (ColourScheme::windowBackground, grey);
    scheme.setUIColour (ColourScheme::widgetBackground, grey);
    scheme.setUIColour (ColourScheme::menuBackground, grey);
    // setColourScheme resets the look's colour ids from the scheme, so the three setColour calls
    // must come after it or they would be overwritten.
    setColourScheme (scheme);

    setColour (juce::ComboBox::backgroundColourId, grey);
    setColour (juce::PopupMenu::backgroundColourId, grey);
    setColour (juce::TextButton::buttonColourId, grey);
}

} // namespace vel::ui
