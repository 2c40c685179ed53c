// The pitch corrector's signal path: the voice shifter, driven with a ratio that PitchCorrection
// recomputes every sub-block of about two thirds of a millisecond, so hard tuning snaps within a
// note's first moments however large the host's blocks are. Formants stay where they are.
#pragma once

#include "PitchCorrection.h"
#include "VoiceShifter.h"

namespace vel::effects
{

class PitchCorrector
{
public:
    // Allocates; 1 or 2 channels, blocks of any size up to maximumBlockSize.
    void prepare (double sampleRate, int maximumBlockSize, int numChannels);
    void reset() noexcept;
    int getLatencySamples() const noexcept { return shifter.getLatencySamples(); }
    int getSubBlockSize() const noexcept { return subBlockSize; }

    void setSettings (const TuneSettings& settings) noexcept { correction.setSettings (settings); }

    // In place; no allocation, no lock.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    const PitchCorrection& getCorrection() const noexcept { return correction; }
    // The input's fundamental as the shifter last tracked it, 0 when unvoiced.
    float getInputFrequency() const noexcept { return shifter.getInputFrequency(); }

private:
    VoiceShifter shifter;
    PitchCorrection correction;
    int subBlockSize = 32;
    int subBlockPosition = 0; // samples of the current sub-block already processed
    float subBlockRatio = 1.0f;
};

} // namespace vel::effects
