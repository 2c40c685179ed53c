/*
 * Gives the band sliders their text box colours and draws each slider as a thin dim track, with a
 * lit segment from the 0 dB centre to the thumb, a grid line at 0 dB and a rounded thumb.
 */
#include "EqLook.h"

namespace vel::eq::look
{

SliderLook::SliderLook()
{
    setColour (juce::Slider::textBoxTextColourId, text);
    setColour (juce::Slider::textBoxBackgroundColourId, knob);
    setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour (juce::Label::textColourId, textDim);
}

void SliderLook::drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float,
                                   float, juce::Slider::SliderStyle, juce::Slider&)
{
    const auto bounds = juce::Rectangle<int> (x, y, width, height).toFloat();
    const float trackX = bounds.getCentreX();
    // The vertical centre stands for 0 dB, the middle of the symmetric linear -24..+24 range.
    const float zeroY = bounds.getCentreY();

    g.setColour (knob.brighter (0.3f));
    g.fillRoundedRectangle (juce::Rectangle<float> (trackX - 2.0f, bounds.getY(), 4.0f, bounds.getHeight()), 2.0f);

    // The lit part of the track runs from 0 dB to the thumb, so boosts and cuts read at a glance.
    g.setColour (accent);
    // jmin picks the upper end whether the thumb is above or below the centre; at 0 dB the height
    // is zero and nothing is lit.
    g.fillRoundedRectangle (
        juce::Rectangle<float> (trackX - 2.0f, juce::jmin (zeroY, sliderPos), 4.0f, std::abs (sliderPos - zeroY)),
        2.0f);

    g.setColour (grid);
    g.drawHorizontalLine (int (zeroY), bounds.getX() + 4.0f, bounds.getRight() - 4.0f);

    // The thumb is 22 by 12 px, narrowed to the slider's width when the slider is narrower than
    // that, and centred on the value.
    const auto thumb =
        juce::Rectangle<float> (juce::jmin (22.0f, bounds.getWidth()), 12.0f).withCentre ({trackX, sliderPos});
    g.setColour (knob);
    g.fillRoundedRectangle (thumb, 3.0f);
    g.setColour (accent);
    g.drawRoundedRectangle (thumb, 3.0f, 1.5f);
}

} // namespace vel::eq::look
