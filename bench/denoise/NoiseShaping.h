#pragma once

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

// Filters and scaling shared by the noise makers.
namespace vel::denoise::bench::shaping
{

// Scales to an RMS of 1.
inline void normalise (std::vector<float>& x)
{
    double sum = 0.0;
    for (float s : x)
        sum += (double) s * s;
    const double r = std::sqrt (sum / (double) std::max<size_t> (1, x.size()));
    if (r > 0.0)
        for (auto& s : x)
            s = (float) (s / r);
}

// One-pole low-pass run in place.
inline void lowPass (std::vector<float>& x, double rate, double cutoffHz)
{
    const float a = (float) std::exp (-2.0 * std::numbers::pi * cutoffHz / rate);
    float state = 0.0f;
    for (auto& s : x)
        s = state = (1.0f - a) * s + a * state;
}

// One-pole high-pass (the input minus its one-pole low-pass) run in place.
inline void highPass (std::vector<float>& x, double rate, double cutoffHz)
{
    const float a = (float) std::exp (-2.0 * std::numbers::pi * cutoffHz / rate);
    float state = 0.0f;
    for (auto& s : x)
    {
        state = (1.0f - a) * s + a * state;
        s -= state;
    }
}

// Second-order resonant band-pass (constant peak gain of 1) run in place.
inline void bandPass (std::vector<float>& x, double rate, double centreHz, double q)
{
    const double w = 2.0 * std::numbers::pi * centreHz / rate;
    const double alpha = std::sin (w) / (2.0 * q);
    const double a0 = 1.0 + alpha;
    const double b0 = alpha / a0, a1 = -2.0 * std::cos (w) / a0, a2 = (1.0 - alpha) / a0;
    double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
    for (auto& s : x)
    {
        const double y = b0 * s - b0 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = s;
        y2 = y1;
        y1 = y;
        s = (float) y;
    }
}

} // namespace vel::denoise::bench::shaping
