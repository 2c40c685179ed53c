// The compressor's gain: a static curve (threshold, ratio, soft knee of the given width centred on
// the threshold) applied to the detector level, then smoothed in dB with one-pole attack (more
// reduction) and release (less); each time is when 63% of the change is done. Threshold, ratio,
// knee and makeup glide, so turning them never steps the gain.
#pragma once

#include "ParameterGlide.h"

namespace vel::effects
{

class Compressor
{
public:
    // Auto makeup gives back the reduction a peak at this level gets: a voice peaking around it
    // keeps its loudness while louder peaks are still held down.
    static constexpr float autoMakeupReferenceDb = -12.0f;

    void prepare (double sampleRate, double glideSeconds) noexcept;
    void reset() noexcept;
    void snap() noexcept;

    void setCurve (float thresholdDb, float ratio, float kneeDb, float makeupDb, bool autoMakeup) noexcept;
    void setTimes (float attackMs, float releaseMs) noexcept;

    // Output minus input level in dB of the static curve.
    static float gainReductionDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept;

    // The gain in dB (reduction plus makeup) for the detector level in dB.
    float process (float levelDb) noexcept;

    float getReductionDb() const noexcept { return reductionDb; }

private:
    double sampleRate = 48000.0;
    ParameterGlide threshold, ratio, knee, makeup;
    float attackCoefficient = 0.0f, releaseCoefficient = 0.0f;
    float reductionDb = 0.0f;
};

} // namespace vel::effects
