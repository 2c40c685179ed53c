/*
 * Draws the page switches. It loads the on and off pictures from imgs/btns once, then paints the
 * one matching the toggle state, scaled to 60 x 26 at the left. The button text is drawn to the
 * picture's right.
 */
#include "MyToggle.h"

#include "AppFolder.h"

namespace vel::panels
{

MyToggle::MyToggle (const juce::String& text) : juce::ToggleButton (text)
{
    // A missing picture loads as an empty image, which draws nothing; the text still shows.
    const auto folder = ui::getAppFolder().getChildFile ("imgs/btns");
    onPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("btn-on.png"));
    offPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("btn-off.png"));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MyToggle::paintButton (juce::Graphics& g, bool, bool)
{
    const auto& picture = getToggleState() ? onPicture : offPicture;
    if (picture.isValid())
        g.drawImage (picture, juce::Rectangle<float> (0.0f, 0.0f, (float) switchWidth, (float) switchHeight));

    g.setColour (juce::Colour (0xff000000));
    g.setFont (juce::Font (18.0f));
    // The text starts 5 px past the picture and may use 95 px. Without ellipsis, longer text is
    // cut off at that width.
    g.drawText (getButtonText(), 65, 0, 95, switchHeight, juce::Justification::centredLeft, false);
}

} // namespace vel::panels
