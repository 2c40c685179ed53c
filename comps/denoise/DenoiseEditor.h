// The noise reducer's window: threshold and strength, an on/off switch and the live reduction.
#pragma once

#include "ReductionMeter.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::denoise
{

class DenoiseProcessor;

class DenoiseEditor : public juce::AudioProcessorEditor
{
public:
    explicit DenoiseEditor (DenoiseProcessor& processor);

    void paint (juce::Graphics&) override;
    void resized() override;

private:
    juce::Label title;
    juce::ToggleButton enabledButton{"On"};
    juce::Label thresholdLabel, strengthLabel, meterLabel;
    juce::Slider thresholdSlider, strengthSlider;
    ReductionMeter meter;
    juce::ButtonParameterAttachment enabledAttachment;
    juce::SliderParameterAttachment thresholdAttachment, strengthAttachment;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DenoiseEditor)
};

} // namespace vel::denoise
