// Moves a parameter to a new value over a fixed time instead of jumping, so that a knob turned
// while the voice runs never clicks or zips. Linear in the parameter's own unit: callers glide in
// the unit that is smooth to hear (dB for gains, semitones for pitch, not the linear factors).
#pragma once

#include <cmath>

namespace vel::effects
{

class ParameterGlide
{
public:
    void prepare (double sampleRate, double glideSeconds) noexcept
    {
        glideLength = glideSeconds > 0.0 ? int (std::lround (sampleRate * glideSeconds)) : 0;
        snapTo (target);
    }

    void snapTo (float value) noexcept
    {
        current = target = value;
        stepsLeft = 0;
    }

    void setTarget (float value) noexcept
    {
        if (value == target)
            return;
        target = value;
        if (glideLength <= 0)
        {
            snapTo (value);
            return;
        }
        stepsLeft = glideLength;
        increment = (target - current) / float (glideLength);
    }

    float next() noexcept
    {
        if (stepsLeft > 0 && --stepsLeft == 0)
            current = target;
        else if (stepsLeft > 0)
            current += increment;
        return current;
    }

    // Advances count samples at once, for values that are read once per block.
    float skip (int count) noexcept
    {
        if (count >= stepsLeft)
        {
            if (stepsLeft > 0)
                current = target;
            stepsLeft = 0;
        }
        else
        {
            current += increment * float (count);
            stepsLeft -= count;
        }
        return current;
    }

    bool isGliding() const noexcept { return stepsLeft > 0; }
    float getCurrent() const noexcept { return current; }
    float getTarget() const noexcept { return target; }

private:
    float current = 0.0f;
    float target = 0.0f;
    float increment = 0.0f;
    int stepsLeft = 0;
    int glideLength = 0;
};

} // namespace vel::effects
