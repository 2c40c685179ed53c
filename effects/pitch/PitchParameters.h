// VT Pitch's parameters, shared by the plug-in, its tests and the effect graphs' presets, and the
// one rule that turns them into the shifter's two ratios.
#pragma once

#include "EffectParameters.h"

#include <array>
#include <cmath>

namespace vel::effects
{

enum PitchParameterIndex
{
    pitchSemitones,
    pitchFine,
    pitchFormant,
    pitchKeepFormants,
    pitchMix,
    numPitchParameters
};

inline const std::array<ParameterSpec, numPitchParameters> pitchParameters{{
    {"pitch", "Pitch", "st", -12.0f, 12.0f, 0.0f, 0.0f, ParameterKind::continuous, {}, 1.0f},
    {"fine", "Fine", "cents", -100.0f, 100.0f, 0.0f, 0.0f, ParameterKind::continuous, {}, 1.0f},
    // With formants kept, 0 leaves the vocal tract as it was and the knob alone makes the head
    // larger (down) or smaller (up); with them not kept, it adds to the tape-like move.
    {"formant", "Formant", "st", -12.0f, 12.0f, 0.0f, 0.0f, ParameterKind::continuous, {}, 0.1f},
    {"keepFormants", "Keep formants", "", 0.0f, 1.0f, 1.0f, 0.0f, ParameterKind::toggle},
    {"mix", "Mix", "%", 0.0f, 100.0f, 100.0f},
}};

inline const EffectDescription pitchEffect{"VT Pitch", "VTPS", 1, pitchParameters};

struct ShiftRatios
{
    float pitch = 1.0f;
    float formant = 1.0f;
};

// Kept formants: the envelope moves by the formant knob only. Not kept: it moves with the pitch as
// on a tape played faster, plus the formant knob. The shifter limits the formant ratio to one
// octave either way.
inline ShiftRatios shiftRatiosFor (float semitones, float cents, float formantSemitones, bool keepFormants)
{
    const float pitchSemis = semitones + 0.01f * cents;
    const float formantSemis = formantSemitones + (keepFormants ? 0.0f : pitchSemis);
    return {std::exp2 (pitchSemis / 12.0f), std::exp2 (formantSemis / 12.0f)};
}

} // namespace vel::effects
