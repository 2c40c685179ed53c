/*
 * Finds frames where most bins from firstHighBin up jump far above both the previous frame and a
 * slow reference power, then for holdFrames frames lowers each bin's gain so its power comes no
 * higher than that reference. apply must run once per frame, in order: it keeps the previous
 * frame's power and the reference between calls, and its first call after reset only seeds them.
 */
#include "TransientSuppressor.h"

#include <algorithm>
#include <cmath>

namespace vel::denoise
{
namespace
{
constexpr float jumpRatio = 30.0f;    // 15 dB rise within one hop
constexpr float burstFraction = 0.6f; // share of high bins that must jump together
constexpr double holdSeconds = 0.04;  // a keystroke's ring-out
constexpr double highBandHz = 2000.0;
constexpr float powerFloor = 1.0e-14f;
} // namespace

void TransientSuppressor::prepare (int bins, double sampleRate, int fftSize, double frameRate)
{
    numBins = bins;
    // Bin of 2 kHz, e.g. 2000 * 1024 / 48000 = 42.7 -> 43, kept at least one bin below the top.
    firstHighBin = std::clamp ((int) std::lround (highBandHz * fftSize / sampleRate), 1, bins - 1);
    holdFrames = std::max (1, (int) std::lround (holdSeconds * frameRate));
    referenceAlpha = (float) std::exp (-1.0 / (0.03 * frameRate));
    reference.assign ((size_t) bins, powerFloor);
    previous.assign ((size_t) bins, powerFloor);
    reset();
}

void TransientSuppressor::reset()
{
    burstFramesLeft = 0;
    started = false;
    std::fill (reference.begin(), reference.end(), powerFloor);
    std::fill (previous.begin(), previous.end(), powerFloor);
}

void TransientSuppressor::apply (const float* power, float* gains, float amount, float floor) noexcept
{
    const int n = numBins;
    if (!started)
    {
        for (int k = 0; k < n; ++k)
            reference[(size_t) k] = previous[(size_t) k] = std::max (power[k], powerFloor);
        started = true;
        return;
    }

    int jumped = 0;
    for (int k = firstHighBin; k < n; ++k)
        if (power[k] > jumpRatio * std::max (previous[(size_t) k], reference[(size_t) k]))
            ++jumped;

    // Strict: with 100 high bins, 61 must jump.
    if ((float) jumped > burstFraction * (float) (n - firstHighBin))
        burstFramesLeft = holdFrames;

    for (int k = 0; k < n; ++k)
        previous[(size_t) k] = std::max (power[k], powerFloor);

    if (burstFramesLeft > 0)
    {
        --burstFramesLeft;
        if (amount > 0.0f)
        {
            for (int k = 0; k < n; ++k)
            {
                const float p = std::max (power[k], powerFloor);
                const float ref = reference[(size_t) k];
                if (p <= ref)
                    continue;
                // A gain of sqrt (ref / p) scales power p down to ref: p = 100 ref gives 0.1.
                const float limit = std::max (std::sqrt (ref / p), floor);
                const float g = gains[k];
                gains[k] = g + amount * (std::min (g, limit) - g);
            }
        }
        // Updating it here would let the burst raise its own limit.
        return; // the reference stays as it was before the burst
    }

    for (int k = 0; k < n; ++k)
    {
        float& r = reference[(size_t) k];
        r = std::max (referenceAlpha * r + (1.0f - referenceAlpha) * power[k], powerFloor);
    }
}

} // namespace vel::denoise
