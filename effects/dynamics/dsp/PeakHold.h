// The level the gate and the compressor listen to: the largest magnitude of the last 6 to 12 ms,
// as the running maximum of two back-to-back segments. It holds a steady tone's peak without
// ripple down to 85 Hz (longer than half its period), rises at once and lets go a segment or two
// after the signal falls, so the user's attack and release alone shape the gain.
#pragma once

#include <algorithm>
#include <cmath>

namespace vel::effects
{

class PeakHold
{
public:
    static constexpr double segmentSeconds = 0.006;

    void prepare (double sampleRate) noexcept
    {
        segmentLength = std::max (1, int (std::lround (segmentSeconds * sampleRate)));
        reset();
    }

    void reset() noexcept
    {
        current = previous = 0.0f;
        count = 0;
    }

    float process (float magnitude) noexcept
    {
        current = std::max (current, magnitude);
        const float level = std::max (current, previous);
        if (++count == segmentLength)
        {
            previous = current;
            current = 0.0f;
            count = 0;
        }
        return level;
    }

private:
    float current = 0.0f, previous = 0.0f;
    int count = 0;
    int segmentLength = 1;
};

} // namespace vel::effects
