/*
 * Runs the gate once per sample: the threshold and range glides step, the open state follows the
 * hysteresis and hold rules, and the dB gain takes one one-pole step toward its target.
 */
#include "NoiseGate.h"

#include "TimeConstant.h"

#include <cmath>

namespace vel::effects
{

void NoiseGate::prepare (double rate, double glideSeconds) noexcept
{
    sampleRate = rate;
    threshold.prepare (rate, glideSeconds);
    range.prepare (rate, glideSeconds);
    reset();
}

void NoiseGate::reset() noexcept
{
    snap();
    open = true;
    holdLeft = holdSamples;
    gainDb = 0.0f;
}

void NoiseGate::snap() noexcept
{
    threshold.snapTo (threshold.getTarget());
    range.snapTo (range.getTarget());
}

void NoiseGate::setTimes (float attackMs, float holdMs, float releaseMs) noexcept
{
    attackCoefficient = onePoleCoefficient (attackMs, sampleRate);
    releaseCoefficient = onePoleCoefficient (releaseMs, sampleRate);
    holdSamples = int (std::lround (holdMs * 0.001 * sampleRate));
}

float NoiseGate::process (float levelDb) noexcept
{
    const float openAbove = threshold.next();
    const float closedGain = -range.next();
    // Between threshold minus hysteresisDb and the threshold, an open gate restarts its hold and a
    // closed gate stays closed.
    if (levelDb > openAbove)
    {
        open = true;
        holdLeft = holdSamples;
    }
    else if (open && levelDb < openAbove - hysteresisDb)
    {
        if (holdLeft > 0)
            --holdLeft;
        else
            open = false;
    }
    else if (open)
        holdLeft = holdSamples;

    const float target = open ? 0.0f : closedGain;
    // Rising toward 0 dB is opening: with a 20 dB range and 1 ms attack at 48 kHz, the first step
    // reaches about -19.6 dB.
    const float coefficient = target > gainDb ? attackCoefficient : releaseCoefficient;
    gainDb = target + coefficient * (gainDb - target);
    return gainDb;
}

} // namespace vel::effects
