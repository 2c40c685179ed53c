#include "PitchCorrector.h"

#include <algorithm>

namespace vel::effects
{

void PitchCorrector::prepare (double sampleRate, int maximumBlockSize, int numChannels)
{
    subBlockSize = std::max (16, int (sampleRate / 1500.0));
    shifter.prepare (sampleRate, std::min (maximumBlockSize, subBlockSize), numChannels);
    correction.prepare (sampleRate);
    subBlockPosition = 0;
    subBlockRatio = 1.0f;
}

void PitchCorrector::reset() noexcept
{
    shifter.reset();
    correction.reset();
    subBlockPosition = 0;
    subBlockRatio = 1.0f;
}

void PitchCorrector::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The sub-blocks are counted on the stream, not from the start of each host block, so the
    // ratio changes at the same samples whatever the host's block size is.
    for (int start = 0; start < numSamples;)
    {
        // The ratio follows the pitch the shifter tracked up to the previous sub-block.
        if (subBlockPosition == 0)
            subBlockRatio = correction.advance (shifter.getInputFrequency(), subBlockSize);
        const int count = std::min (subBlockSize - subBlockPosition, numSamples - start);
        float* part[2] = {channels[0] + start, numChannels > 1 ? channels[1] + start : nullptr};
        shifter.process (part, std::min (numChannels, 2), count, subBlockRatio, 1.0f);
        subBlockPosition = (subBlockPosition + count) % subBlockSize;
        start += count;
    }
}

} // namespace vel::effects
