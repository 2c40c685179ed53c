// The equaliser's window: the response curve above fifteen vertical band sliders.
#pragma once

#include "EqLook.h"
#include "EqProcessor.h"
#include "ResponseCurve.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::eq
{

// The equaliser editor owns the sliders and their parameter attachments, and a timer keeps the
// curve up to date.
class EqEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit EqEditor (EqProcessor&);
    ~EqEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    void timerCallback() override;

    EqProcessor& processor;
    // Declared before the sliders, so it is destroyed after them.
    look::SliderLook sliderLook;
    ResponseCurve curve;
    juce::TextButton flatButton{"Flat"};
    std::array<juce::Slider, numBands> sliders;
    std::array<juce::Label, numBands> labels;
    // Declared after the sliders, so the attachments are destroyed first, while their sliders
    // still exist.
    std::array<std::unique_ptr<juce::SliderParameterAttachment>, numBands> attachments;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EqEditor)
};

} // namespace vel::eq
