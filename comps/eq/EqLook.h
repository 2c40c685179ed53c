// Colours and slider drawing shared by the equaliser's editor parts.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::eq::look
{

inline const juce::Colour background{0xff0f1720};
inline const juce::Colour panelTop{0xff172431};
inline const juce::Colour panelBottom{0xff0c131b};
// The top byte of each colour is alpha, so the grid colours are partly transparent over the panel
// beneath.
inline const juce::Colour grid{0x22ffffff};
inline const juce::Colour gridStrong{0x55ffffff};
inline const juce::Colour accent{0xff54c3f1};
inline const juce::Colour knob{0xff002640};
inline const juce::Colour text{0xffe6eef5};
inline const juce::Colour textDim{0xff8aa0b2};

// Replaces only the linear slider drawing and a few text box colours; everything else is drawn as
// LookAndFeel_V4 draws it.
class SliderLook : public juce::LookAndFeel_V4
{
public:
    SliderLook();
    void drawLinearSlider (juce::Graphics&, int x, int y, int width, int height, float sliderPos, float minSliderPos,
                           float maxSliderPos, juce::Slider::SliderStyle, juce::Slider&) override;
};

} // namespace vel::eq::look
