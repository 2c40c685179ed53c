// The small filters the space effects run inside their loops. Both are topology-preserving
// (trapezoidal) designs: their coefficients can move every few samples while the signal runs
// without the bursts a direct-form biquad gives when retuned.
#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{

// A first-order shelf: gain low below the corner, gain high above it. In a reverb line it sets the
// loop gain per trip for low and high frequencies separately, which is what makes the highs die
// away sooner.
class ShelfLoss
{
public:
    void setCorner (double sampleRate, double cornerHz) noexcept
    {
        const double g = std::tan (std::numbers::pi * std::min (cornerHz, 0.49 * sampleRate) / sampleRate);
        coefficient = float (g / (1.0 + g));
    }

    void setGains (float low, float high) noexcept
    {
        lowGain = low;
        highGain = high;
    }

    void reset() noexcept { state = 0.0f; }

    float process (float x) noexcept
    {
        const float v = (x - state) * coefficient;
        const float lowPart = v + state;
        state = lowPart + v;
        return highGain * x + (lowGain - highGain) * lowPart;
    }

private:
    float coefficient = 0.5f;
    float lowGain = 1.0f;
    float highGain = 1.0f;
    float state = 0.0f;
};

// A second-order Butterworth low-pass (state-variable form).
class SvfLowPass
{
public:
    void setCutoff (double sampleRate, double cutoffHz) noexcept
    {
        const double g = std::tan (std::numbers::pi * std::min (cutoffHz, 0.49 * sampleRate) / sampleRate);
        const double k = std::numbers::sqrt2;
        a1 = float (1.0 / (1.0 + g * (g + k)));
        a2 = float (g * a1);
        a3 = float (g * a2);
    }

    void reset() noexcept { s1 = s2 = 0.0f; }

    float process (float x) noexcept
    {
        const float v3 = x - s2;
        const float v1 = a1 * s1 + a2 * v3;
        const float v2 = s2 + a2 * s1 + a3 * v3;
        s1 = 2.0f * v1 - s1;
        s2 = 2.0f * v2 - s2;
        return v2;
    }

private:
    float a1 = 1.0f, a2 = 0.0f, a3 = 0.0f;
    float s1 = 0.0f, s2 = 0.0f;
};

} // namespace vel::effects
