// VT Pitch: the voice shifter with its ratios from the parameter table, a dry/wet mix whose dry
// path waits for the shifter's latency, and the live input and output pitch for the editor.
#pragma once

#include "ParameterGlide.h"
#include "PitchParameters.h"
#include "VoiceEffectProcessor.h"
#include "VoiceShifter.h"

#include <atomic>
#include <vector>

namespace vel::effects
{

class PitchProcessor : public VoiceEffectProcessor
{
public:
    PitchProcessor();

    std::unique_ptr<juce::Component> createEditorExtras() override;

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;

private:
    ShiftRatios readRatios() const noexcept;

    VoiceShifter shifter;
    std::vector<float> dry[2]; // the input delayed by the shifter's latency, for the mix
    int dryWrite = 0;
    int latency = 0;
    ParameterGlide mixGlide;

    std::atomic<float> shownInputHz{0.0f};
    std::atomic<float> shownPitchRatio{1.0f};
};

} // namespace vel::effects
