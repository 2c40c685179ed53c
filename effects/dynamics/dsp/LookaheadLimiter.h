// Keeps every output sample at or below the ceiling, without clipping it. The signal is delayed by
// the lookahead; the gain each sample needs is held at its minimum over the lookahead window,
// released with a one-pole recovery and then averaged over the same window. The average reaches
// the needed gain exactly when the loud sample leaves the delay, and no earlier sample of the
// window pulls it back up, so the ceiling holds for every sample while the gain itself moves in
// ramps rather than steps. Both channels get the same gain, so the stereo image stays put.
//
// Real-time safe after prepare: process never allocates, locks or waits.
#pragma once

#include "ParameterGlide.h"

#include <cstdint>
#include <vector>

namespace vel::effects
{

class LookaheadLimiter
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double lookaheadSeconds = 0.003;

    // Allocates; returns the delay in samples.
    int prepare (double sampleRate, double glideSeconds);
    void reset() noexcept;
    void snap() noexcept;
    int getLatencySamples() const noexcept { return delay; }

    void setCeiling (float ceilingDb) noexcept { ceiling.setTarget (ceilingDb); }
    void setRelease (float releaseMs) noexcept;

    // One frame: frame[c] in, the delayed and limited frame out, in place.
    void process (float* frame, int numChannels) noexcept;

    float getGain() const noexcept { return float (lastGain); }

private:
    double sampleRate = 48000.0;
    int delay = 1;
    int window = 2;
    ParameterGlide ceiling;
    float releaseCoefficient = 0.0f;

    std::vector<float> delayed[maxChannels];
    int delayPosition = 0;

    // The running minimum over the window: a queue of (time, gain) with increasing gains.
    std::vector<std::int64_t> queueTimes;
    std::vector<double> queueGains;
    int queueHead = 0, queueSize = 0;
    std::int64_t now = 0;

    double released = 1.0;
    std::vector<double> averaged;
    int averagePosition = 0;
    double averageSum = 0.0;
    double lastGain = 1.0;
};

} // namespace vel::effects
