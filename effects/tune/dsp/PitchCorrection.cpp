#include "PitchCorrection.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{
namespace
{
// Knob moves glide over this time; the correction itself glides with the retune time.
constexpr double settingGlideSeconds = 0.05;

// The factor a one-pole glide keeps of its distance after count samples, with the time to cover
// 90 % of a step given in seconds.
float keptAfter (int count, double ninetyPercentSeconds, double sampleRate) noexcept
{
    const double timeConstant = ninetyPercentSeconds / std::log (10.0);
    return float (std::exp (-double (count) / (timeConstant * sampleRate)));
}
} // namespace

void PitchCorrection::prepare (double rate) noexcept
{
    sampleRate = rate;
    amountGlide.prepare (rate, settingGlideSeconds);
    transposeGlide.prepare (rate, settingGlideSeconds);
    reset();
}

void PitchCorrection::reset() noexcept
{
    chooser.reset();
    correction = 0.0f;
    inputPitch = 0.0f;
    unvoicedSamples = 0;
    amountGlide.snapTo (std::clamp (settings.amount, 0.0f, 1.0f));
    transposeGlide.snapTo (settings.transpose);
}

void PitchCorrection::setSettings (const TuneSettings& s) noexcept
{
    settings = s;
    if (scale.getKey() != s.key || scale.getKind() != s.scale)
        scale = MusicalScale (s.key, s.scale);
    amountGlide.setTarget (std::clamp (s.amount, 0.0f, 1.0f));
    transposeGlide.setTarget (s.transpose);
}

float PitchCorrection::advance (float inputHz, int numSamples) noexcept
{
    if (inputHz > 0.0f && std::isfinite (inputHz))
    {
        unvoicedSamples = 0;
        inputPitch = pitchOfFrequency (inputHz);
        const float wanted = float (chooser.choose (scale, inputPitch)) - inputPitch;
        correction =
            settings.retuneMs <= 0.0f
                ? wanted
                : wanted + (correction - wanted) * keptAfter (numSamples, 0.001 * settings.retuneMs, sampleRate);
    }
    else
    {
        // Trackers drop out for a few milliseconds inside notes; only a longer silence or a
        // consonant lets the voice go back to its own pitch.
        const int hold = int (holdSeconds * sampleRate);
        unvoicedSamples = std::min (unvoicedSamples + numSamples, hold + 1);
        if (unvoicedSamples > hold)
        {
            chooser.reset();
            correction *= keptAfter (numSamples, releaseSeconds, sampleRate);
        }
    }

    const float amount = amountGlide.skip (numSamples);
    const float transpose = transposeGlide.skip (numSamples);
    return std::exp2 ((amount * correction + transpose) / 12.0f);
}

} // namespace vel::effects
