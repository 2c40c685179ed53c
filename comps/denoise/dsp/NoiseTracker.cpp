#include "NoiseTracker.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace vel::denoise
{
namespace
{
// Below this a bin counts as digital silence; keeps ratios finite and denormals away.
constexpr float powerFloor = 1.0e-14f;

// Smoothed power this far above the tracked minimum means speech in that bin. The minimum of a
// smoothed periodogram sits a few dB below the mean noise power, so pure noise stays well under it.
constexpr float presenceRatio = 5.0f;

// Raw power this far above the minimum is speech too: noise alone exceeds it in about 1 % of bins.
constexpr float instantRatio = 7.6f;

constexpr float maxStepRatio = 4.6f;

// One frame's update of every bin, in a function of its own because GCC trusts restrict only on
// parameters: so it vectorises.
void trackBins (const float* __restrict power, const float* __restrict local, float* __restrict smoothed,
                float* __restrict minimum, float* __restrict subwindowMinimum, float* __restrict presence,
                float* __restrict noise, int n, float smoothingAlpha, float presenceAlpha, float noiseAlpha) noexcept
{
    for (int k = 0; k < n; ++k)
    {
        const float s = std::max (smoothingAlpha * smoothed[k] + (1.0f - smoothingAlpha) * local[k], powerFloor);
        smoothed[k] = s;
        minimum[k] = std::min (minimum[k], s);
        subwindowMinimum[k] = std::min (subwindowMinimum[k], s);

        // The smoothed power lags speech onsets by a few frames; the raw power catches them at once.
        const float floorEstimate = minimum[k];
        const bool speech = s > presenceRatio * floorEstimate || power[k] > instantRatio * floorEstimate;
        const float indicator = speech ? 1.0f : 0.0f;
        const float p = presenceAlpha * presence[k] + (1.0f - presenceAlpha) * indicator;
        presence[k] = p;

        const float alpha = noiseAlpha + (1.0f - noiseAlpha) * p;
        // A single frame may raise the estimate only so far: whatever speech slips past the
        // presence test then leaks in as a fraction of a dB instead of tens of dB.
        const float lambda = noise[k];
        const float bounded = std::min (power[k], maxStepRatio * lambda);
        noise[k] = std::max (alpha * lambda + (1.0f - alpha) * bounded, powerFloor);
    }
}

float alphaFor (double timeConstantSeconds, double frameRate)
{
    return (float) std::exp (-1.0 / (timeConstantSeconds * frameRate));
}
} // namespace

void NoiseTracker::prepare (int bins, double frameRate)
{
    numBins = bins;
    const double subwindowSeconds = minimumWindowSeconds / numSubwindows;
    subwindowFrames = std::max (1, (int) std::lround (subwindowSeconds * frameRate));

    smoothingAlpha = alphaFor (0.04, frameRate);
    presenceAlpha = alphaFor (0.01, frameRate);
    noiseAlpha = alphaFor (0.16, frameRate);

    const auto n = (size_t) bins;
    smoothed.assign (n, 0.0f);
    localPower.assign (n, 0.0f);
    minimum.assign (n, 0.0f);
    subwindowMinimum.assign (n, 0.0f);
    storedMinima.assign (n * numSubwindows, 0.0f);
    speechPresence.assign (n, 0.0f);
    noisePower.assign (n, powerFloor);
    reset();
}

void NoiseTracker::reset()
{
    started = false;
    framesInSubwindow = 0;
    storedIndex = 0;
    std::fill (speechPresence.begin(), speechPresence.end(), 0.0f);
    std::fill (noisePower.begin(), noisePower.end(), powerFloor);
}

void NoiseTracker::update (const float* power) noexcept
{
    const int n = numBins;

    if (!started)
    {
        // The first frame is the best guess there is: assume it is noise and let the minimum
        // search correct that within one window if it was not.
        for (int k = 0; k < n; ++k)
        {
            const float p = std::max (power[k], powerFloor);
            smoothed[(size_t) k] = p;
            minimum[(size_t) k] = p;
            subwindowMinimum[(size_t) k] = p;
            noisePower[(size_t) k] = p;
        }
        std::fill (storedMinima.begin(), storedMinima.end(), 0.0f);
        for (int s = 0; s < numSubwindows; ++s)
            std::copy (power, power + n, storedMinima.begin() + (std::ptrdiff_t) s * n);
        for (auto& v : storedMinima)
            v = std::max (v, powerFloor);
        started = true;
        return;
    }

    // Three-bin smoothing across frequency lowers the variance the minimum search sees.
    auto threeBins = [power, n] (int k)
    {
        const float left = power[std::max (0, k - 1)];
        const float right = power[std::min (n - 1, k + 1)];
        return 0.25f * left + 0.5f * power[k] + 0.25f * right;
    };
    float* const local = localPower.data();
    local[0] = threeBins (0);
    for (int k = 1; k < n - 1; ++k)
        local[k] = 0.25f * power[k - 1] + 0.5f * power[k] + 0.25f * power[k + 1];
    local[n - 1] = threeBins (n - 1);

    trackBins (power, local, smoothed.data(), minimum.data(), subwindowMinimum.data(), speechPresence.data(),
               noisePower.data(), n, smoothingAlpha, presenceAlpha, noiseAlpha);

    if (++framesInSubwindow >= subwindowFrames)
    {
        // Close a subwindow: the window minimum becomes the minimum over the stored subwindows,
        // so a rise in noise is believed one window after it happened.
        framesInSubwindow = 0;
        float* slot = storedMinima.data() + (std::ptrdiff_t) storedIndex * n;
        std::copy (subwindowMinimum.begin(), subwindowMinimum.end(), slot);
        storedIndex = (storedIndex + 1) % numSubwindows;

        for (int k = 0; k < n; ++k)
        {
            float m = storedMinima[(size_t) k];
            for (int s = 1; s < numSubwindows; ++s)
                m = std::min (m, storedMinima[(size_t) (s * n + k)]);
            minimum[(size_t) k] = m;
            subwindowMinimum[(size_t) k] = smoothed[(size_t) k];
        }
    }
}

} // namespace vel::denoise
