/*
 * Computes a compressor's gain in dB for each detector level. prepare sets the rate and glide time
 * and then resets. setCurve gives the four gliding curve parameters new targets, and setTimes
 * turns the times into one-pole coefficients. Each process call advances the glides by one step,
 * evaluates the static curve and smooths the reduction, then adds makeup after the smoothing.
 */
#include "Compressor.h"

#include "TimeConstant.h"

#include <algorithm>

namespace vel::effects
{

void Compressor::prepare (double rate, double glideSeconds) noexcept
{
    sampleRate = rate;
    for (auto* glide : {&threshold, &ratio, &knee, &makeup})
        glide->prepare (rate, glideSeconds);
    reset();
}

void Compressor::reset() noexcept
{
    // The glides jump to their targets so that a reset never starts with a sweep from old values.
    snap();
    reductionDb = 0.0f;
}

void Compressor::snap() noexcept
{
    for (auto* glide : {&threshold, &ratio, &knee, &makeup})
        glide->snapTo (glide->getTarget());
}

void Compressor::setCurve (float thresholdDb, float newRatio, float kneeDb, float makeupDb, bool autoMakeup) noexcept
{
    threshold.setTarget (thresholdDb);
    ratio.setTarget (newRatio);
    knee.setTarget (kneeDb);
    // Auto makeup cancels the reduction at -12 dB. For example, with a threshold of -24, a ratio
    // of 4 and no knee, over = 12 and slope = -0.75, so 9 dB is added.
    const float automatic = autoMakeup ? -gainReductionDb (autoMakeupReferenceDb, thresholdDb, newRatio, kneeDb) : 0.0f;
    makeup.setTarget (makeupDb + automatic);
}

void Compressor::setTimes (float attackMs, float releaseMs) noexcept
{
    attackCoefficient = onePoleCoefficient (attackMs, sampleRate);
    releaseCoefficient = onePoleCoefficient (releaseMs, sampleRate);
}

float Compressor::gainReductionDb (float levelDb, float thresholdDb, float ratio, float kneeDb) noexcept
{
    const float over = levelDb - thresholdDb;
    // Ratios below 1 are treated as 1, which gives a slope of 0 and therefore no reduction.
    const float slope = 1.0f / std::max (1.0f, ratio) - 1.0f;
    // With a knee of 0 this returns 0 at or below the threshold, so the knee division below is
    // never reached.
    if (2.0f * over <= -kneeDb)
        return 0.0f;
    if (2.0f * over < kneeDb)
    {
        const float into = over + 0.5f * kneeDb;
        // Inside the knee the curve is quadratic. With a threshold of -20, a 6 dB knee, a ratio of
        // 4 and a level of -19: into = 4, giving -0.75 * 16 / 12 = -1 dB.
        return slope * into * into / (2.0f * kneeDb);
    }
    return slope * over;
}

float Compressor::process (float levelDb) noexcept
{
    const float target = gainReductionDb (levelDb, threshold.next(), ratio.next(), knee.next());
    // A lower target means more reduction, so the attack coefficient applies; otherwise the
    // release coefficient applies.
    const float coefficient = target < reductionDb ? attackCoefficient : releaseCoefficient;
    reductionDb = target + coefficient * (reductionDb - target);
    return reductionDb + makeup.next();
}

} // namespace vel::effects
