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

// Mean of the values whose running sums are in prefix (n + 1 entries) over k - halfWidth ..
// k + halfWidth, cut at the ends, for every k. The middle, where the window is whole, is a loop of
// its own so that it vectorises.
void windowMeans (const float* __restrict prefix, int n, int halfWidth, float* __restrict out) noexcept
{
    auto cut = [&] (int k)
    {
        const int lo = std::max (0, k - halfWidth);
        const int hi = std::min (n, k + halfWidth + 1);
        return (prefix[hi] - prefix[lo]) / (float) (hi - lo);
    };
    const int begin = std::min (n, halfWidth);
    const int end = std::max (begin, n - halfWidth);
    for (int k = 0; k < begin; ++k)
        out[k] = cut (k);
    const float width = (float) (2 * halfWidth + 1);
    for (int k = begin; k < end; ++k)
        out[k] = (prefix[k + halfWidth + 1] - prefix[k - halfWidth]) / width;
    for (int k = end; k < n; ++k)
        out[k] = cut (k);
}

// The passes of analyse(), each a plain loop over the bins without branches or carried state, in
// functions of their own because GCC trusts restrict only on parameters: so they vectorise.

// gamma (a-posteriori SNR), xi (decision-directed a-priori SNR) and its smoothed copy zeta.
void snrPass (const float* __restrict power, const float* __restrict noise, const float* __restrict previous,
              float* __restrict zeta, float* __restrict gamma, float* __restrict xi, int n, float overSubtraction,
              float alpha, float zetaAlpha, float presenceRescale) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float g = std::min (power[k] / (overSubtraction * noise[k]), maxGamma);
        gamma[k] = g;
        const float x = std::max (alpha * previous[k] + (1.0f - alpha) * std::max (g - 1.0f, 0.0f), minXi);
        xi[k] = x;
        // Presence is judged against the noise scaled its own way (see analyse's comment).
        zeta[k] = zetaAlpha * zeta[k] + (1.0f - zetaAlpha) * x * presenceRescale;
    }
}

// zeta's narrow and wide means -> the prior probability of speech (into local), and v -> its place
// in the table of the log-spectral amplitude factor.
void presencePriorPass (const float* __restrict xi, const float* __restrict gamma, float* __restrict local,
                        const float* __restrict global, float* __restrict position, int n) noexcept
{
    const float inverseLog2Span = 1.0f / std::log2 (zetaMax / zetaMin);
    auto bandPresence = [inverseLog2Span] (float mean)
    {
        const float p = fastmath::log2 (std::max (mean, zetaMin) / zetaMin) * inverseLog2Span;
        return mean >= zetaMax ? 1.0f : p;
    };
    for (int k = 0; k < n; ++k)
    {
        const float x = xi[k];
        const float v = x * gamma[k] / (1.0f + x);
        position[k] = (fastmath::log2 (std::max (v, 1.0e-30f)) - lsaLowOctave) * lsaStepsPerOctave;
        local[k] = bandPresence (local[k]) * bandPresence (global[k]);
    }
}

// The gain if speech is present (gain holds the table's factor on entry) and the conditional
// speech presence probability.
void gainPass (const float* __restrict xi, const float* __restrict gamma, const float* __restrict prior,
               float* __restrict gain, float* __restrict presence, float* __restrict previous, int n,
               float presenceRescale) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float x = xi[k];
        const float g = gamma[k];
        const float v = x * g / (1.0f + x);
        const float gainIfSpeech = std::min (1.0f, x / (1.0f + x) * gain[k]);

        const float absence = std::min (maxAbsence, 1.0f - prior[k]);
        // A large v is overwhelming evidence.
        const float xp = x * presenceRescale;
        const float vp = v * presenceRescale;
        const float odds = absence / (1.0f - absence) * (1.0f + xp) * fastmath::exp (-std::min (vp, 30.0f));
        presence[k] = vp < 30.0f ? 1.0f / (1.0f + odds) : 1.0f;
        gain[k] = gainIfSpeech;
        previous[k] = gainIfSpeech * gainIfSpeech * g;
    }
}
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
    localMean.assign (n, 0.0f);
    globalMean.assign (n, 0.0f);
    lsaPosition.assign (n, 0.0f);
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

    snrPass (power, noise, previousCleanSnr.data(), zeta.data(), gamma.data(), xi.data(), n, overSubtraction,
             alpha, zetaAlpha, presenceRescale);
    started = true;

    prefix[0] = 0.0f;
    for (int k = 0; k < n; ++k)
        prefix[(size_t) k + 1] = prefix[(size_t) k] + zeta[(size_t) k];
    windowMeans (prefix.data(), n, localHalfWidth, localMean.data());
    windowMeans (prefix.data(), n, globalHalfWidth, globalMean.data());

    presencePriorPass (xi.data(), gamma.data(), localMean.data(), globalMean.data(), lsaPosition.data(), n);

    // The table look-up is the one step that cannot run a vector's worth of bins at once. It is
    // kept free of branches: speech and noise bins alternate across the spectrum, and a branch on
    // the table's ends would be mispredicted at every change.
    float* gainOut = speechGain.data();
    const float* table = lsaTable.data();
    const int lastIndex = (int) lsaTable.size() - 1;
    const float lastPosition = (float) lastIndex;
    for (int k = 0; k < n; ++k)
    {
        const float at = lsaPosition[(size_t) k];
        const float inside = std::max (at, 0.0f);
        const int i = std::min ((int) std::min (inside, lastPosition), lastIndex - 1);
        const float frac = inside - (float) i;
        const float value = table[i] + frac * (table[i + 1] - table[i]);
        gainOut[k] = at >= lastPosition ? 1.0f : value;
    }

    gainPass (xi.data(), gamma.data(), localMean.data(), gainOut, speechPresence.data(), previousCleanSnr.data(), n,
              presenceRescale);
}

} // namespace vel::denoise
