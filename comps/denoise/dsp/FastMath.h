#pragma once

#include <bit>
#include <cstdint>

namespace vel::denoise::fastmath
{

// Logarithm and exponential to about 1e-4 relative error, several times faster than the library's
// and free of branches for vectorising: gains and probabilities need no more, and the noise reducer
// evaluates a few of them for every bin of every frame.

// log2 (x) for normal, positive x.
inline float log2 (float x) noexcept
{
    const auto bits = std::bit_cast<uint32_t> (x);
    const float exponent = (float) ((int) (bits >> 23) - 127);
    const float m = std::bit_cast<float> ((bits & 0x007fffffu) | 0x3f800000u) - 1.0f; // [0, 1)
    // Minimax fit of log2 (1 + m) on [0, 1).
    const float p = m * (1.4425449f +
                         m * (-0.7181452f + m * (0.4575485f + m * (-0.2779042f + m * (0.1217970f + m * -0.0258411f)))));
    return exponent + p;
}

// 2^x, clamped to the normal float range.
inline float exp2 (float x) noexcept
{
    x = x < -126.0f ? -126.0f : (x > 126.0f ? 126.0f : x);
    const float whole = (float) (int) (x < 0.0f ? x - 1.0f : x); // floor for the clamped range
    const float f = x - whole;                                   // [0, 1)
    const float p = 1.0f + f * (0.6931472f + f * (0.2402265f + f * (0.0555041f + f * (0.0096181f + f * 0.0013333f))));
    return std::bit_cast<float> ((uint32_t) ((int) whole + 127) << 23) * p;
}

inline float log (float x) noexcept
{
    return 0.69314718f * log2 (x);
}

inline float exp (float x) noexcept
{
    return exp2 (1.44269504f * x);
}

} // namespace vel::denoise::fastmath
