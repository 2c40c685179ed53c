#include "ModulationProcessor.h"

#include "ModulationParameters.h"

#include <array>

namespace vel::effects
{

ModulationProcessor::ModulationProcessor() : VoiceEffectProcessor (modulationEffect) {}

int ModulationProcessor::prepareEffect (double sampleRate, int maximumBlockSize, int)
{
    engine.prepare (sampleRate, maximumBlockSize);
    engine.setSettings (readSettings());
    // Ring, chorus and vibrato pass the voice without delay (the copies' delays are the effect),
    // and the robot's voice is made anew rather than delayed.
    return 0;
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
    engine.setSettings (readSettings());
    engine.process (channels, numChannels, numSamples);
}

} // namespace vel::effects

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::ModulationProcessor();
}
