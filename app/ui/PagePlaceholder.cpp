/*
 * Draws a page's localised title in bold blue and, below it, a rounded outline with the
 * component's name in square brackets in grey. The title is fetched only in reloadTexts, run by
 * the constructor and on the text refresh, so paint never reads the tables.
 */
#include "PagePlaceholder.h"

#include "LanguageTables.h"

namespace vel::ui
{

PagePlaceholder::PagePlaceholder (const juce::String& componentName, int entry)
    : juce::Component (componentName), titleEntry (entry)
{
    reloadTexts();
}

void PagePlaceholder::reloadTexts()
{
    title = getLangText (titleEntry);
    repaint();
}

void PagePlaceholder::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff54c3f1));
    g.setFont (juce::Font (30.0f, juce::Font::bold));
    g.drawText (title, 30, 20, getWidth() - 60, 40, juce::Justification::centredLeft, true);

    // Example: a 400 x 300 page gives the box (30, 90) 340 x 180 after the 30-pixel margin and the
    // 60-pixel title strip.
    const auto box = getLocalBounds().reduced (30).withTrimmedTop (60).toFloat();
    g.setColour (juce::Colour (0x1a002640));
    g.drawRoundedRectangle (box, 12.0f, 2.0f);

    // Not localised on purpose: it marks a build that is still missing this page.
    g.setColour (juce::Colour (0xff80868d));
    g.setFont (juce::Font (16.0f));
    g.drawText ("[" + getName() + "]", box.toNearestInt(), juce::Justification::centred, true);
}

} // namespace vel::ui
