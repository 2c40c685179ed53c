// The one-pole smoothing coefficient for a time constant: after timeMs, 63% (1 - 1/e) of a step
// is done.
#pragma once

#include <cmath>

namespace vel::effects
{

inline float onePoleCoefficient (double timeMs, double sampleRate) noexcept
{
    return timeMs > 0.0 ? float (std::exp (-1000.0 / (timeMs * sampleRate))) : 0.0f;
}

} // namespace vel::effects
