// A horizontal bar showing how many dB the noise reducer is taking away right now, with a slowly
// falling peak hold so short reductions stay readable.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace vel::denoise
{

class ReductionMeter : public juce::Component, private juce::Timer
{
public:
    // readReductionDb is polled on the message thread, 30 times a second.
    explicit ReductionMeter (std::function<float()> readReductionDb);

    void paint (juce::Graphics&) override;

    static constexpr float rangeDb = 36.0f;

private:
    void timerCallback() override;

    std::function<float()> read;
    float shownDb = 0.0f;
    float peakDb = 0.0f;
};

} // namespace vel::denoise
