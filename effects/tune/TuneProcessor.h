// VT Tune: the pitch corrector as a voice-effect plug-in. The audio thread leaves what it tracked
// in atomics for the editor's note display.
#pragma once

#include "PitchCorrector.h"
#include "VoiceEffectProcessor.h"

#include <atomic>

namespace vel::effects
{

class TuneProcessor : public VoiceEffectProcessor
{
public:
    TuneProcessor();

    std::unique_ptr<juce::Component> createEditorExtras() override;

protected:
    int prepareEffect (double sampleRate, int maximumBlockSize, int numChannels) override;
    void resetEffect() override;
    void processEffect (float* const* channels, int numChannels, int numSamples) override;

private:
    TuneSettings readSettings() const noexcept;

    PitchCorrector corrector;
    std::atomic<float> shownInputHz{0.0f};
    std::atomic<int> shownNote{NoteChooser::none};
    std::atomic<float> shownCents{0.0f};
};

} // namespace vel::effects
