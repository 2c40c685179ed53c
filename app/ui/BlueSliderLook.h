// The slider look of the equaliser and volume pages: a fixed 8-pixel track and a tall rounded
// thumb that is easy to grab on a 30-pixel-wide slider.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class BlueSliderLook : public juce::LookAndFeel_V4
{
public:
    static constexpr float trackWidth = 8.0f;
    static constexpr float thumbWidth = 28.0f;
    static constexpr float thumbHeight = 34.0f;
    static constexpr float thumbCorner = 8.0f;

    int getSliderThumbRadius (juce::Slider&) override { return 17; }

    void drawLinearSlider (juce::Graphics& g, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle style, juce::Slider& slider) override;
};

} // namespace vel::ui
