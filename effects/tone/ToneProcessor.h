// VT Tone as a plug-in: reads the parameter table into VoiceTone's settings once per block.
#pragma once

#include "VoiceEffectProcessor.h"
#include "VoiceTone.h"

namespace vel::effects
{

class ToneProcessor : public VoiceEffectProcessor
{
public:
    ToneProcessor();

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;

private:
    ToneSettings readSettings() const noexcept;

    VoiceTone tone;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ToneProcessor)
};

} // namespace vel::effects
