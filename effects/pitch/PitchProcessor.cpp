#include "PitchProcessor.h"

#include "PitchDisplay.h"

#include <algorithm>

namespace vel::effects
{

PitchProcessor::PitchProcessor() : VoiceEffectProcessor (pitchEffect) {}

ShiftRatios PitchProcessor::readRatios() const noexcept
{
    return shiftRatiosFor (getParameterValue (pitchSemitones), getParameterValue (pitchFine),
                           getParameterValue (pitchFormant), getParameterValue (pitchKeepFormants) >= 0.5f);
}

int PitchProcessor::prepareEffect (double sampleRate, int maximumBlockSize, int numChannels)
{
    shifter.prepare (sampleRate, maximumBlockSize, numChannels);
    latency = shifter.getLatencySamples();
    for (auto& channel : dry)
        channel.assign (size_t (latency + maximumBlockSize + 1), 0.0f);
    mixGlide.prepare (sampleRate, 0.02);
    resetEffect();
    return latency;
}

void PitchProcessor::resetEffect()
{
    shifter.reset();
    for (auto& channel : dry)
        std::fill (channel.begin(), channel.end(), 0.0f);
    dryWrite = 0;
    mixGlide.snapTo (0.01f * getParameterValue (pitchMix));
}

void PitchProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    const int used = std::min (numChannels, 2);
    mixGlide.setTarget (0.01f * getParameterValue (pitchMix));
    const bool allWet = !mixGlide.isGliding() && mixGlide.getCurrent() >= 1.0f;

    // The dry signal is kept before the shifter overwrites the block; skipped entirely at 100 %
    // wet, except that the delay line must still hold the latest input for a later mix change.
    const int size = int (dry[0].size());
    int write = dryWrite;
    for (int i = 0; i < numSamples; ++i)
    {
        for (int c = 0; c < used; ++c)
            dry[c][size_t (write)] = channels[c][i];
        write = write + 1 == size ? 0 : write + 1;
    }

    const auto ratios = readRatios();
    shifter.process (channels, used, numSamples, ratios.pitch, ratios.formant);
    shownInputHz.store (shifter.getInputFrequency(), std::memory_order_relaxed);
    shownPitchRatio.store (ratios.pitch, std::memory_order_relaxed);

    if (!allWet)
    {
        // The line holds the latency plus a whole block, so the block just written has not
        // overwritten the samples `latency` behind it.
        int read = (dryWrite - latency + size) % size;
        for (int i = 0; i < numSamples; ++i, read = read + 1 == size ? 0 : read + 1)
        {
            const float wet = mixGlide.next();
            for (int c = 0; c < used; ++c)
                channels[c][i] = wet * channels[c][i] + (1.0f - wet) * dry[c][size_t (read)];
        }
    }
    dryWrite = write;
}

std::unique_ptr<juce::Component> PitchProcessor::createEditorExtras()
{
    return std::make_unique<PitchDisplay> (
        [this]
        {
            return PitchDisplay::Reading{shownInputHz.load (std::memory_order_relaxed),
                                         shownPitchRatio.load (std::memory_order_relaxed)};
        });
}

} // namespace vel::effects

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::PitchProcessor();
}
