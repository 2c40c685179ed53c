// The corrector's decisions, separate from the sound: from the input's tracked fundamental, the
// pitch ratio that moves it toward the chosen scale note. The correction (target minus input, in
// semitones) glides with the retune time, so at 0 ms the voice snaps to the note (the hard,
// robotic pop-record sound) and at a few hundred ms it drifts there and keeps its vibrato. While
// the voice is unvoiced the ratio returns to 1 after a short hold that bridges tracking gaps.
#pragma once

#include "MusicalScale.h"
#include "NoteChooser.h"
#include "ParameterGlide.h"

namespace vel::effects
{

struct TuneSettings
{
    int key = 0;
    ScaleKind scale = ScaleKind::chromatic;
    // Time for the correction to cover 90 % of a step to a new note; 0 snaps.
    float retuneMs = 50.0f;
    // Share of the correction applied, 0..1.
    float amount = 1.0f;
    // Semitones added after the correction.
    float transpose = 0.0f;
};

class PitchCorrection
{
public:
    void prepare (double sampleRate) noexcept;
    void reset() noexcept;
    void setSettings (const TuneSettings&) noexcept;

    // Moves numSamples on, with inputHz the input's latest fundamental (0 = unvoiced), and returns
    // the pitch ratio for those samples.
    float advance (float inputHz, int numSamples) noexcept;

    // For displays: the latest voiced input's pitch, the note aimed at (NoteChooser::none when
    // there is none) and the correction now applied in cents (amount included, transpose not).
    float getInputPitch() const noexcept { return inputPitch; }
    int getTargetNote() const noexcept { return chooser.getCurrentNote(); }
    float getCorrectionCents() const noexcept { return 100.0f * amountGlide.getCurrent() * correction; }

    static constexpr double holdSeconds = 0.04;
    static constexpr double releaseSeconds = 0.04;

private:
    double sampleRate = 48000.0;
    TuneSettings settings;
    MusicalScale scale;
    NoteChooser chooser;
    float correction = 0.0f; // semitones, before the amount
    float inputPitch = 0.0f;
    int unvoicedSamples = 0;
    ParameterGlide amountGlide, transposeGlide;
};

} // namespace vel::effects
