// A circular buffer read at any age: whole samples for the echo, whose repeats must land exactly on
// the set time, and cubic (Hermite) reads for the reverb's modulated lines, where linear
// interpolation would dull the highs a little more on every trip round the loop.
#pragma once

#include <cmath>
#include <vector>

namespace vel::effects
{

class DelayLine
{
public:
    // Allocates room for reads up to maximumAge samples back (plus what interpolation needs).
    void prepare (int maximumAge)
    {
        int size = 4;
        while (size < maximumAge + 4)
            size *= 2;
        buffer.assign (size_t (size), 0.0f);
        mask = size - 1;
        writeIndex = 0;
    }

    void reset() noexcept
    {
        std::fill (buffer.begin(), buffer.end(), 0.0f);
        writeIndex = 0;
    }

    void push (float x) noexcept
    {
        buffer[size_t (writeIndex)] = x;
        writeIndex = (writeIndex + 1) & mask;
    }

    // The sample pushed age pushes ago: age 1 is the latest.
    float at (int age) const noexcept { return buffer[size_t ((writeIndex - age) & mask)]; }

    // Between whole ages, linearly; age >= 1.
    float linear (float age) const noexcept
    {
        const int whole = int (age);
        const float t = age - float (whole);
        const float a = at (whole);
        return a + t * (at (whole + 1) - a);
    }

    // Between whole ages through the four neighbours; age >= 2.
    float cubic (float age) const noexcept
    {
        const int whole = int (age);
        const float t = age - float (whole);
        const float xm1 = at (whole - 1), x0 = at (whole), x1 = at (whole + 1), x2 = at (whole + 2);
        const float c1 = 0.5f * (x1 - xm1);
        const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
        const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
        return ((c3 * t + c2) * t + c1) * t + x0;
    }

private:
    std::vector<float> buffer;
    int mask = 0;
    int writeIndex = 0;
};

} // namespace vel::effects
