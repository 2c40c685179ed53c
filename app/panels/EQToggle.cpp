/*
 * Draws the equaliser page's choice buttons. It loads the lit and unlit pictures from imgs/eq
 * once, then paints the lit one while the button is chosen or under the mouse. The picture is
 * scaled into a fixed 76 x 36 area with the text centred over it.
 */
#include "EQToggle.h"

#include "AppFolder.h"

namespace vel::panels
{

EQToggle::EQToggle()
{
    const auto folder = ui::getAppFolder().getChildFile ("imgs/eq");
    onPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("eq-btn-on.png"));
    offPicture = juce::ImageFileFormat::loadFrom (folder.getChildFile ("eq-btn-off.png"));
    setMouseCursor (juce::MouseCursor::PointingHandCursor);
}

void EQToggle::paintButton (juce::Graphics& g, bool isMouseOver, bool)
{
    // The area is fixed at the picture's size rather than the button's bounds, so a wider button
    // leaves the extra space unpainted.
    const juce::Rectangle<int> area (0, 0, pictureWidth, pictureHeight);
    const auto& picture = getToggleState() || isMouseOver ? onPicture : offPicture;
    if (picture.isValid())
        g.drawImage (picture, area.toFloat());

    g.setColour (juce::Colour (0xff54c3f1));
    g.setFont (juce::Font (14.0f, juce::Font::bold));
    // Text too long for the area is shortened with an ellipsis.
    g.drawText (getButtonText(), area, juce::Justification::centred, true);
}

} // namespace vel::panels
