// The equaliser's response drawn from the same design the audio path uses, so the curve shows what
// is heard, including the band interaction the design compensates. Message thread only.
#pragma once

#include "GraphicEqDesign.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::eq
{

class ResponseCurve : public juce::Component
{
public:
    ResponseCurve();

    void setSliderGains (const BandGains& gainsDb);

    // Horizontal position of a frequency, shared with the editor so sliders line up with the curve.
    static float xForFrequency (double frequencyHz, juce::Rectangle<float> area);

    void paint (juce::Graphics&) override;
    void resized() override { rebuildPath(); }

private:
    float yForDb (double db) const;
    void rebuildPath();

    GraphicEqDesign design{48000.0};
    BandGains sliderGains{};
    BandGains filterGains{};
    juce::Path curve;
};

} // namespace vel::eq
