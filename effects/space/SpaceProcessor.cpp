/*
 * Runs the space engine as a plug-in. Prepare and each block read the whole parameter table into
 * settings, fetching the host tempo only while the echo is synced. The tail length is derived from
 * the reverb decay and the echo's feedback.
 */
#include "SpaceProcessor.h"

#include "SpaceParameters.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{

SpaceProcessor::SpaceProcessor() : VoiceEffectProcessor (spaceEffect) {}

double SpaceProcessor::getTailLengthSeconds() const
{
    using namespace spaceParameter;
    // A silent reverb contributes no tail, whatever its decay.
    const double reverbTail = getParameterValue (reverb) > 0.0f ? getParameterValue (decay) : 0.0;
    double echoTail = 0.0;
    if (getParameterValue (echo) > 0.0f)
    {
        // The 0.01 floor keeps log10 finite at zero feedback, giving 1 + 3/2 = 2.5 repeats.
        const double feedback = std::max (0.01, double (getParameterValue (echoFeedback)) / 100.0);
        // 60 dB is three decades, so it takes 3 / -log10(feedback) repeats after the first. At
        // 35%: 3 / 0.456 ≈ 6.6, so 7.6 repeats, which is about 2.66 s at 350 ms.
        const double repeats = 1.0 + 3.0 / -std::log10 (feedback);
        echoTail = repeats * getParameterValue (echoTime) / 1000.0;
    }
    return std::max (reverbTail, echoTail);
}

int SpaceProcessor::prepareEffect (double sampleRate, int maximumBlockSize, int)
{
    engine.prepare (sampleRate, maximumBlockSize);
    // Applies the current parameters at once, so the first block does not start from the engine's
    // defaults.
    engine.setSettings (readSettings());
    return 0;
}

void SpaceProcessor::resetEffect()
{
    engine.reset();
}

SpaceSettings SpaceProcessor::readSettings()
{
    std::array<float, spaceParameter::count> values;
    for (int i = 0; i < spaceParameter::count; ++i)
        values[size_t (i)] = getParameterValue (i);
    if (values[spaceParameter::echoSync] > 0.0f)
    {
        // Without a host tempo the last one seen stands (120 bpm before any).
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                if (const auto bpm = position->getBpm(); bpm && *bpm > 0.0)
                    lastTempo = *bpm;
    }
    return spaceSettingsFrom (values, lastTempo);
}

void SpaceProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    // Settings are refreshed before every block, so parameter and tempo changes are heard from the
    // next block on.
    engine.setSettings (readSettings());
    engine.process (channels, numChannels, numSamples);
}

} // namespace vel::effects

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::SpaceProcessor();
}
