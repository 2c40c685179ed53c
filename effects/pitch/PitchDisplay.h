// The voice's pitch going in and coming out, live: both as numbers and as two traces scrolling over
// the last few seconds on a logarithmic frequency axis, so a shift reads as a constant gap.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace vel::effects
{

class PitchDisplay : public juce::Component, private juce::Timer
{
public:
    struct Reading
    {
        float inputHz;    // 0 = unvoiced
        float pitchRatio; // what the output's pitch is the input's times
    };

    // read is polled on the message thread, 30 times a second.
    explicit PitchDisplay (std::function<Reading()> read);

    void paint (juce::Graphics&) override;

    static constexpr float lowestHz = 50.0f;
    static constexpr float highestHz = 2000.0f;
    static constexpr int historyLength = 120;

private:
    void timerCallback() override;
    float heightOf (float hz, juce::Rectangle<float> area) const;

    std::function<Reading()> read;
    std::array<Reading, historyLength> history{};
    int newest = 0;
};

} // namespace vel::effects
