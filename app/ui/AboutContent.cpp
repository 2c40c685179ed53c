/*
 * Builds the About content: a label, and a hyperlink whose button text and URL are the same
 * language-table string, at fixed positions in a 500 by 200 component.
 */
#include "AboutContent.h"

#include "LanguageTables.h"

namespace vel::ui
{

AboutContent::AboutContent()
{
    label.setText (getLangText (54), juce::dontSendNotification);
    addAndMakeVisible (label);

    const auto address = getLangText (53);
    link.setButtonText (address);
    link.setURL (juce::URL (address));
    link.setFont (juce::Font (13.0f, juce::Font::underlined), false, juce::Justification::centredLeft);
    link.setColour (juce::HyperlinkButton::textColourId, juce::Colour (0xff54c3f1));
    link.addListener (this);
    addAndMakeVisible (link);

    setSize (500, 200);
}

void AboutContent::resized()
{
    label.setBounds (20, 40, 300, 20);
    // The link sits 20 pixels below the label and lines up with its left edge.
    link.setBounds (label.getX(), label.getBottom() + 20, 200, 20);
}

} // namespace vel::ui
