/*
 * Keeps a slow average of each band's value and lifts every incoming value to at least that
 * average, shifted by how far the current width-weighted mean is from the slow one. prepare sizes
 * the per-band state from the band edges and must come before apply; reset clears the averages.
 */
#include "HeldFloor.h"

#include <algorithm>
#include <cmath>

namespace vel::denoise
{
namespace
{
constexpr double averagingSeconds = 0.5;
}

void HeldFloor::prepare (const std::vector<int>& bandStart, double frameRate)
{
    // bandStart holds edges, so n + 1 entries give n bands; fewer than two entries give none.
    numBands = std::max (0, (int) bandStart.size() - 1);
    // One-pole coefficient with a 0.5 s time constant counted in frames: at 100 frames a second,
    // alpha = exp(-1/50) ≈ 0.980.
    alpha = (float) std::exp (-1.0 / (averagingSeconds * frameRate));
    width.assign ((size_t) numBands, 1.0f);
    totalWidth = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        width[(size_t) b] = (float) (bandStart[(size_t) b + 1] - bandStart[(size_t) b]);
        totalWidth += width[(size_t) b];
    }
    totalWidth = std::max (totalWidth, 1.0f);
    slow.assign ((size_t) numBands, 0.0f);
    reset();
}

void HeldFloor::reset()
{
    std::fill (slow.begin(), slow.end(), 0.0f);
}

void HeldFloor::apply (const float* values, float* out) noexcept
{
    float mean = 0.0f;
    float slowMean = 0.0f;
    for (int b = 0; b < numBands; ++b)
    {
        float& s = slow[(size_t) b];
        s = alpha * s + (1.0f - alpha) * values[b];
        mean += width[(size_t) b] * values[b];
        slowMean += width[(size_t) b] * s;
    }
    // Each band is weighted by its width in bins and the sum is divided by the total width, so
    // shift is the difference between the whole spectrum's current mean and its slow mean.
    const float shift = (mean - slowMean) / totalWidth;
    // The output never falls below the input, and the held floor is clamped to 0..1.
    for (int b = 0; b < numBands; ++b)
        out[b] = std::max (values[b], std::clamp (slow[(size_t) b] + shift, 0.0f, 1.0f));
}

} // namespace vel::denoise
