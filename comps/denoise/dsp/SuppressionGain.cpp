#include "SuppressionGain.h"

#include "FastMath.h"

#include <algorithm>
#include <cmath>

namespace vel::denoise
{
namespace
{
constexpr float minXi = 0.003162f;  // -25 dB: keeps the gain from collapsing in noise-only bins
constexpr float maxGamma = 1.0e4f;  // 40 dB: beyond this the gain is 1 anyway
constexpr float zetaMin = 0.1f;     // -10 dB: smoothed SNR at which speech is surely absent
constexpr float zetaMax = 0.3162f;  // -5 dB: smoothed SNR at which speech is surely present
constexpr float maxAbsence = 0.95f; // never rule speech out completely
constexpr int localHalfWidth = 1;   // 3 bins

// The table of exp (E1 (v) / 2) spans v = 2^-16 .. 2^5 (beyond that the factor is 1 within 1e-7).
constexpr float lsaLowOctave = -16.0f;
constexpr float lsaHighOctave = 5.0f;
constexpr int lsaStepsPerOctave = 32;
constexpr double globalHalfWidthHz = 330.0;
} // namespace

float exponentialIntegral (float x) noexcept
{
    if (x <= 0.0f)
        return 40.0f;
    if (x < 1.0f)
        return -std::log (x) - 0.57721566f +
               x * (0.99999193f + x * (-0.24991055f + x * (0.05519968f + x * (-0.00976004f + x * 0.00107857f))));
    if (x > 30.0f)
        return 0.0f;
    const float num = x * x + 2.334733f * x + 0.250621f;
    const float den = x * x + 3.330657f * x + 1.681534f;
    return num / den * std::exp (-x) / x;
}

void SuppressionGain::prepare (int bins, double frameRate, double binHz)
{
    numBins = bins;
    globalHalfWidth = std::max (1, (int) std::lround (globalHalfWidthHz / binHz));
    // The textbook 0.98 belongs to a 10 ms hop, a time constant of 0.5 s. Pauses keep a slow 0.2 s,
    // which holds the residual noise steady; under speech a fast 50 ms follows the voice's onsets
    // and decays closely enough that weak speech is not held down by the frame before.
    pauseDecisionAlpha = (float) std::exp (-1.0 / (0.2 * frameRate));
    speechDecisionAlpha = (float) std::exp (-1.0 / (0.05 * frameRate));
    zetaAlpha = (float) std::exp (-1.0 / (0.025 * frameRate));
    const auto n = (size_t) bins;
    previousCleanSnr.assign (n, 0.0f);
    zeta.assign (n, 0.0f);
    prefix.assign (n + 1, 0.0f);
    lsaTable.resize ((size_t) ((lsaHighOctave - lsaLowOctave) * lsaStepsPerOctave) + 2);
    for (size_t i = 0; i < lsaTable.size(); ++i)
        lsaTable[i] = std::exp (0.5f * exponentialIntegral (std::exp2 (lsaLowOctave + (float) i / lsaStepsPerOctave)));
    xi.assign (n, 0.0f);
    gamma.assign (n, 0.0f);
    speechGain.assign (n, 1.0f);
    speechPresence.assign (n, 0.0f);
    reset();
}

void SuppressionGain::reset()
{
    started = false;
    std::fill (previousCleanSnr.begin(), previousCleanSnr.end(), 0.0f);
    std::fill (zeta.begin(), zeta.end(), 0.0f);
}

float SuppressionGain::combine (float speechGain, float presence, float logFloor) noexcept
{
    const float logGain = presence * fastmath::log (std::max (speechGain, 1.0e-6f)) + (1.0f - presence) * logFloor;
    return fastmath::exp (std::max (logGain, logFloor));
}

float SuppressionGain::lsaFactor (float v) const noexcept
{
    const float position = (fastmath::log2 (std::max (v, 1.0e-30f)) - lsaLowOctave) * lsaStepsPerOctave;
    if (position <= 0.0f)
        return lsaTable.front();
    if (position >= (float) (lsaTable.size() - 1))
        return 1.0f;
    const auto i = (size_t) position;
    const float frac = position - (float) i;
    return lsaTable[i] + frac * (lsaTable[i + 1] - lsaTable[i]);
}

void SuppressionGain::analyse (const float* power, const float* noise, float overSubtraction, float presenceScale,
                                float speechActivity) noexcept
{
    const int n = numBins;
    const float activity = std::clamp (speechActivity, 0.0f, 1.0f);
    const float alpha =
        started ? pauseDecisionAlpha + activity * (speechDecisionAlpha - pauseDecisionAlpha) : 0.0f;
    const float presenceRescale = overSubtraction / presenceScale;

    prefix[0] = 0.0f;
    for (int k = 0; k < n; ++k)
    {
        const float g = std::min (power[k] / (overSubtraction * noise[k]), maxGamma);
        gamma[(size_t) k] = g;
        const float x = alpha * previousCleanSnr[(size_t) k] + (1.0f - alpha) * std::max (g - 1.0f, 0.0f);
        xi[(size_t) k] = std::max (x, minXi);

        // Presence is judged against the noise scaled its own way (see analyse's comment).
        float& z = zeta[(size_t) k];
        z = zetaAlpha * z + (1.0f - zetaAlpha) * xi[(size_t) k] * presenceRescale;
        prefix[(size_t) k + 1] = prefix[(size_t) k] + z;
    }
    started = true;

    const float inverseLog2Span = 1.0f / std::log2 (zetaMax / zetaMin);
    auto bandPresence = [&] (int k, int halfWidth)
    {
        const int lo = std::max (0, k - halfWidth);
        const int hi = std::min (n, k + halfWidth + 1);
        const float mean = (prefix[(size_t) hi] - prefix[(size_t) lo]) / (float) (hi - lo);
        if (mean <= zetaMin)
            return 0.0f;
        if (mean >= zetaMax)
            return 1.0f;
        return fastmath::log2 (mean / zetaMin) * inverseLog2Span;
    };

    for (int k = 0; k < n; ++k)
    {
        const float x = xi[(size_t) k];
        const float g = gamma[(size_t) k];
        const float v = x * g / (1.0f + x);
        const float gainIfSpeech = std::min (1.0f, x / (1.0f + x) * lsaFactor (v));

        const float absence =
            std::min (maxAbsence, 1.0f - bandPresence (k, localHalfWidth) * bandPresence (k, globalHalfWidth));
        // Conditional presence given what this frame shows; a large v is overwhelming evidence.
        const float xp = x * presenceRescale;
        const float vp = v * presenceRescale;
        float presence = 1.0f;
        if (vp < 30.0f)
            presence = 1.0f / (1.0f + absence / (1.0f - absence) * (1.0f + xp) * fastmath::exp (-vp));
        speechPresence[(size_t) k] = presence;
        speechGain[(size_t) k] = gainIfSpeech;
        previousCleanSnr[(size_t) k] = gainIfSpeech * gainIfSpeech * g;
    }
}

} // namespace vel::denoise
