/*
 * Draws an effect button of the microphone page. It loads the lit and unlit pictures from imgs/mic
 * once, then paints the picture matching the toggle state, unscaled at the origin, with the text
 * centred over a fixed 90 x 40 area.
 */
#include "MicToggle.h"

#include "AppFolder.h"

namespace vel::panels
{

MicToggle::MicToggle (const juce::String& text) : juce::ToggleButton (text)
{
    const auto folder = ui::getAppFolder().getChildFile ("imgs/mic");
    onPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("mic-btn-on.png"));
    offPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("mic-btn-off.png"));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void MicToggle::paintButton (juce::Graphics& g, bool, bool)
{
    // Unlike the equaliser's buttons, hovering does not light it.
    const auto& picture = getToggleState() ? onPicture : offPicture;
    if (picture.isValid())
        g.drawImageAt (picture, 0, 0);

    g.setColour (juce::Colour (0xff54c3f1));
    g.setFont (juce::Font (12.0f, juce::Font::bold));
    // Text too long for the area is shortened with an ellipsis.
    g.drawText (getButtonText(), 0, 0, pictureWidth, pictureHeight, juce::Justification::centred, true);
}

} // namespace vel::panels
