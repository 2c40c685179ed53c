// Lowers the voice by the range when it falls below the threshold: the room and the breath
// between phrases drop away. It opens above the threshold and closes only once the level has
// stayed more than hysteresisDb below it for the hold time, so a voice hovering at the threshold
// does not chatter. The gain moves in dB with one-pole attack (opening) and release (closing):
// each time is when 63% of the change is done.
#pragma once

#include "ParameterGlide.h"

namespace vel::effects
{

class NoiseGate
{
public:
    static constexpr float hysteresisDb = 6.0f;

    void prepare (double sampleRate, double glideSeconds) noexcept;
    void reset() noexcept;

    void setThreshold (float db) noexcept { threshold.setTarget (db); }
    void setRange (float db) noexcept { range.setTarget (db); }
    void setTimes (float attackMs, float holdMs, float releaseMs) noexcept;
    void snap() noexcept;

    // The gate's gain in dB (0 open, -range closed) for the detector level in dB.
    float process (float levelDb) noexcept;

private:
    double sampleRate = 48000.0;
    ParameterGlide threshold, range;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    int holdSamples = 0;
    int holdLeft = 0;
    bool open = true;
    float gainDb = 0.0f;
};

} // namespace vel::effects
