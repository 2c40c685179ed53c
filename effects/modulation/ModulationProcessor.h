// VT Modulation as a plug-in: the parameter table read into ModulationEngine's settings once per
// block.
#pragma once

#include "ModulationEngine.h"
#include "VoiceEffectProcessor.h"

namespace vel::effects
{

class ModulationProcessor : public VoiceEffectProcessor
{
public:
    ModulationProcessor();

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;
    std::optional<int> settingsLatency (double sampleRate) const override;

private:
    ModulationSettings readSettings() const;

    ModulationEngine engine;
};

} // namespace vel::effects
