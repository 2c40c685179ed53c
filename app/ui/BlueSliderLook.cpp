/*
 * Draws linear sliders in the slider's own colours: a rounded background line along the whole
 * length, a value line over it up to the position, and a rounded-rectangle thumb; bar sliders get
 * a plain filled rectangle instead. Sizes come from trackWidth, thumbWidth, thumbHeight and
 * thumbCorner, and range sliders also get a pointer at each end.
 */
#include "BlueSliderLook.h"

namespace vel::ui
{

void BlueSliderLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos,
                                       float minSliderPos, float maxSliderPos, juce::Slider::SliderStyle style,
                                       juce::Slider& slider)
{
    using juce::PathStrokeType;
    using juce::Point;

    // Bar style: a horizontal bar fills from x to sliderPos, and a vertical one from sliderPos
    // down to the bottom, so it grows upward. Half a pixel is kept off each long side.
    if (slider.isBar())
    {
        g.setColour (slider.findColour (juce::Slider::trackColourId));
        g.fillRect (slider.isHorizontal() ? juce::Rectangle<float> ((float) x, (float) y + 0.5f, sliderPos - (float) x,
                                                                    (float) height - 1.0f)
                                          : juce::Rectangle<float> ((float) x + 0.5f, sliderPos, (float) width - 1.0f,
                                                                    (float) y + ((float) height - sliderPos)));
        return;
    }

    const bool isTwoVal = style == juce::Slider::TwoValueVertical || style == juce::Slider::TwoValueHorizontal;
    const bool isThreeVal = style == juce::Slider::ThreeValueVertical || style == juce::Slider::ThreeValueHorizontal;
    const bool horizontal = slider.isHorizontal();

    // The background runs from the low end to the high end, left to right or bottom to top, along
    // the middle of the cross axis.
    const Point<float> startPoint (horizontal ? (float) x : (float) x + (float) width * 0.5f,
                                   horizontal ? (float) y + (float) height * 0.5f : (float) (height + y));
    const Point<float> endPoint (horizontal ? (float) (width + x) : startPoint.x,
                                 horizontal ? startPoint.y : (float) y);

    juce::Path backgroundTrack;
    backgroundTrack.startNewSubPath (startPoint);
    backgroundTrack.lineTo (endPoint);
    g.setColour (slider.findColour (juce::Slider::backgroundColourId));
    g.strokePath (backgroundTrack, {trackWidth, PathStrokeType::curved, PathStrokeType::rounded});

    Point<float> minPoint, maxPoint, thumbPoint;
    if (isTwoVal || isThreeVal)
    {
        minPoint = {horizontal ? minSliderPos : (float) width * 0.5f,
                    horizontal ? (float) height * 0.5f : minSliderPos};
        if (isThreeVal)
            thumbPoint = {horizontal ? sliderPos : (float) width * 0.5f,
                          horizontal ? (float) height * 0.5f : sliderPos};
        maxPoint = {horizontal ? maxSliderPos : (float) width * 0.5f,
                    horizontal ? (float) height * 0.5f : maxSliderPos};
    }
    else
    {
        // With one value, the line runs from the low end to sliderPos: with x 10, width 200 and
        // sliderPos 110, the left half is coloured.
        minPoint = startPoint;
        maxPoint = {horizontal ? sliderPos : (float) x + (float) width * 0.5f,
                    horizontal ? (float) y + (float) height * 0.5f : sliderPos};
    }

    juce::Path valueTrack;
    valueTrack.startNewSubPath (minPoint);
    // With three values the line ends at the middle thumb, not at the upper end.
    valueTrack.lineTo (isThreeVal ? thumbPoint : maxPoint);
    g.setColour (slider.findColour (juce::Slider::trackColourId));
    g.strokePath (valueTrack, {trackWidth, PathStrokeType::curved, PathStrokeType::rounded});

    // Two-value sliders get no thumb, only the end pointers.
    if (!isTwoVal)
    {
        g.setColour (slider.findColour (juce::Slider::thumbColourId));
        g.fillRoundedRectangle (
            juce::Rectangle<float> (thumbWidth, thumbHeight).withCentre (isThreeVal ? thumbPoint : maxPoint),
            thumbCorner);
    }

    if (isTwoVal || isThreeVal)
    {
        // The range ends keep the framework's pointers.
        const auto pointerSize = juce::jmin (trackWidth, (horizontal ? (float) height : (float) width) * 0.4f);
        const auto pointerColour = slider.findColour (juce::Slider::thumbColourId);

        if (horizontal)
        {
            // Each pointer box is twice trackWidth; jmax and jmin keep it from starting below 0 or
            // running past the slider's far edge.
            drawPointer (g, minSliderPos - pointerSize,
                         juce::jmax (0.0f, (float) y + (float) height * 0.5f - trackWidth * 2.0f), trackWidth * 2.0f,
                         pointerColour, 2);
            drawPointer (g, maxSliderPos - trackWidth,
                         juce::jmin ((float) (y + height) - trackWidth * 2.0f, (float) y + (float) height * 0.5f),
                         trackWidth * 2.0f, pointerColour, 4);
        }
        else
        {
            drawPointer (g, juce::jmax (0.0f, (float) x + (float) width * 0.5f - trackWidth * 2.0f),
                         minSliderPos - trackWidth, trackWidth * 2.0f, pointerColour, 1);
            drawPointer (g, juce::jmin ((float) (x + width) - trackWidth * 2.0f, (float) x + (float) width * 0.5f),
                         maxSliderPos - pointerSize, trackWidth * 2.0f, pointerColour, 3);
        }
    }
}

} // namespace vel::ui
