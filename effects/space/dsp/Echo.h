// The echo: a delay whose repeats feed back through a high cut, each repeat quieter than the one
// before by the feedback factor and a little darker. In ping-pong the input goes to the left line
// only and each line feeds the other, so the repeats alternate sides.
//
// A new delay time is not reached by sliding the read point (that would bend the pitch of every
// repeat in flight) but by fading over a short stretch from a read at the old time to a read at the
// new one. A change that arrives during a fade starts once that fade ends.
//
// Audio thread: process neither allocates nor locks. The lines hold maximumTimeMs at the rate given
// to prepare.
#pragma once

#include "DelayLine.h"
#include "Filters.h"
#include "ParameterGlide.h"

namespace vel::effects
{

struct EchoSettings
{
    float timeMs = 350.0f;
    float feedback = 0.35f; // amplitude of each repeat against the previous, 0 ... maximumFeedback
    float highCutHz = 6000.0f;
    bool pingPong = false;
};

class Echo
{
public:
    static constexpr float minimumTimeMs = 20.0f;
    static constexpr float maximumTimeMs = 2000.0f;
    static constexpr float maximumFeedback = 0.95f;
    static constexpr double fadeSeconds = 0.04;

    void prepare (double sampleRate);
    void reset() noexcept;

    void setSettings (const EchoSettings& settings) noexcept;
    void snapToSettings() noexcept;

    // The repeats only (the first one timeMs after the input), no dry signal. numChannels 1 or 2;
    // out may alias in.
    void process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept;

private:
    // The read age for a time, given the high cut now set.
    int timeToSamples (float ms) const noexcept;
    void updateFilters() noexcept;

    double sampleRate = 48000.0;
    EchoSettings target;
    DelayLine line[2];
    SvfLowPass highCut[2];
    ParameterGlide feedback, pingPong, cutoff;
    int delay = 0;     // samples, the read now in force
    int nextDelay = 0; // during a fade, the read faded to
    int fadeLength = 1;
    int fadePosition = -1; // -1: no fade running
    int samplesUntilUpdate = 0;
};

} // namespace vel::effects
