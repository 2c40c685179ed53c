/*
 * Binds the modulation parameter table to a ModulationEngine. Each prepare and each block read the
 * current values into settings, and the reported latency follows the chosen mode.
 */
#include "ModulationProcessor.h"

#include "ModulationParameters.h"

#include <array>

namespace vel::effects
{

ModulationProcessor::ModulationProcessor() : VoiceEffectProcessor (modulationEffect) {}

int ModulationProcessor::prepareEffect (double sampleRate, int maximumBlockSize, int)
{
    engine.prepare (sampleRate, maximumBlockSize);
    // The first setSettings after the engine's prepare applies without a glide.
    const auto settings = readSettings();
    engine.setSettings (settings);
    return ModulationEngine::latencySamples (settings.mode, sampleRate);
}

std::optional<int> ModulationProcessor::settingsLatency (double sampleRate) const
{
    return ModulationEngine::latencySamples (readSettings().mode, sampleRate);
}

void ModulationProcessor::resetEffect()
{
    engine.reset();
}

ModulationSettings ModulationProcessor::readSettings() const
{
    std::array<float, modulationParameter::count> values;
    for (int i = 0; i < modulationParameter::count; ++i)
        values[size_t (i)] = getParameterValue (i);
    return modulationSettingsFrom (values);
}

void ModulationProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    // Settings are re-read every block, so a change reaches the engine within one block and then
    // glides.
    engine.setSettings (readSettings());
    engine.process (channels, numChannels, numSamples);
}

} // namespace vel::effects

// JUCE's plug-in wrapper calls this to create the processor instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::ModulationProcessor();
}
