// VT Space as a plug-in: the parameter table read into SpaceEngine's settings once per block, the
// echo's synced note lengths turned into milliseconds at the host's tempo.
#pragma once

#include "SpaceEngine.h"
#include "VoiceEffectProcessor.h"

namespace vel::effects
{

class SpaceProcessor : public VoiceEffectProcessor
{
public:
    SpaceProcessor();

    // The longest a tail rings on after the input stops: the echo at its feedback down 60 dB, or
    // the reverb's decay, whichever is longer.
    double getTailLengthSeconds() const override;

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;

private:
    SpaceSettings readSettings();

    SpaceEngine engine;
    double lastTempo = 120.0;
};

} // namespace vel::effects
