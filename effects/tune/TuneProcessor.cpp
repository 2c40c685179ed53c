/*
 * Wraps PitchCorrector as a voice-effect plug-in. Each block reads the parameters into
 * TuneSettings, runs the corrector in place and publishes what it tracked in atomics. The editor's
 * NoteDisplay polls those atomics from the message thread.
 */
#include "TuneProcessor.h"

#include "NoteDisplay.h"
#include "TuneParameters.h"

namespace vel::effects
{

TuneProcessor::TuneProcessor() : VoiceEffectProcessor (tuneEffect) {}

TuneSettings TuneProcessor::readSettings() const noexcept
{
    TuneSettings s;
    s.key = int (getParameterValue (tuneKey));
    // The scale index is clamped to scaleShapes; the key is not clamped here, and MusicalScale
    // wraps it modulo 12.
    s.scale = ScaleKind (juce::jlimit (0, int (scaleShapes.size()) - 1, int (getParameterValue (tuneScale))));
    s.retuneMs = getParameterValue (tuneSpeed);
    s.amount = 0.01f * getParameterValue (tuneAmount);
    s.transpose = getParameterValue (tuneTranspose);
    return s;
}

int TuneProcessor::prepareEffect (double sampleRate, int maximumBlockSize, int numChannels)
{
    corrector.prepare (sampleRate, maximumBlockSize, numChannels);
    // Settings go in before reset, so reset snaps the amount and transpose glides to the current
    // values instead of the defaults.
    corrector.setSettings (readSettings());
    corrector.reset();
    return corrector.getLatencySamples();
}

void TuneProcessor::resetEffect()
{
    corrector.reset();
}

void TuneProcessor::processEffect (float* const* channels, int numChannels, int numSamples)
{
    corrector.setSettings (readSettings());
    corrector.process (channels, numChannels, numSamples);

    const auto& correction = corrector.getCorrection();
    // An unvoiced block publishes no note, so the display shows "-".
    const bool voiced = corrector.getInputFrequency() > 0.0f;
    // Each value is stored on its own with relaxed order, so one poll may mix values from
    // neighbouring blocks.
    shownInputHz.store (corrector.getInputFrequency(), std::memory_order_relaxed);
    shownNote.store (voiced ? correction.getTargetNote() : NoteChooser::none, std::memory_order_relaxed);
    shownCents.store (correction.getCorrectionCents(), std::memory_order_relaxed);
}

std::unique_ptr<juce::Component> TuneProcessor::createEditorExtras()
{
    // The lambda captures this, so the processor must outlive the component.
    return std::make_unique<NoteDisplay> (
        [this]
        {
            return NoteDisplay::Reading{shownInputHz.load (std::memory_order_relaxed),
                                        shownNote.load (std::memory_order_relaxed),
                                        shownCents.load (std::memory_order_relaxed)};
        });
}

} // namespace vel::effects

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new vel::effects::TuneProcessor();
}
