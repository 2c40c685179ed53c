#include "PitchCorrector.h"

#include <algorithm>

namespace vel::effects
{

void PitchCorrector::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    subBlockSize = std::max (16, int (sampleRate / 1500.0));
    shifter.prepare (sampleRate, std::min (maximumBlockSize, subBlockSize), numChannels);
    correction.prepare (sampleRate);
}

void PitchCorrector::reset() noexcept
{
    shifter.reset();
    correction.reset();
}

void PitchCorrector::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    for (int start = 0; start < numSamples; start += subBlockSize)
    {
        const int count = std::min (subBlockSize, numSamples - start);
        float* part[2] = {channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr};
        // The ratio follows the pitch the shifter tracked up to the previous sub-block.
        const float ratio = correction.advance (shifter.getInputFrequency(), count);
        shifter.process (part, std::min (numChannels, 2), count, ratio, 1.0f);
    }
}

} // namespace vel::effects
