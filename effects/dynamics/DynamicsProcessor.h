// VT Dynamics as a plug-in: reads the parameter table into VoiceDynamics' settings once per block.
#pragma once

#include "VoiceDynamics.h"
#include "VoiceEffectProcessor.h"

namespace vel::effects
{

class DynamicsProcessor : public VoiceEffectProcessor
{
public:
    DynamicsProcessor();

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;

private:
    DynamicsSettings readSettings() const noexcept;

    VoiceDynamics dynamics;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DynamicsProcessor)
};

} // namespace vel::effects
