// VT Tune's parameters, shared by the plug-in, its tests and the effect graphs' presets. The key
// and scale lists follow keyNames and scaleShapes in MusicalScale.h, index for index.
#pragma once

#include "EffectParameters.h"

#include <array>

namespace vel::effects
{

enum TuneParameterIndex
{
    tuneKey,
    tuneScale,
    tuneSpeed,
    tuneAmount,
    tuneTranspose,
    numTuneParameters
};

// clang-format off
inline const std::array<ParameterSpec, numTuneParameters> tuneParameters{{
    {"key", "Key", "", 0.0f, 11.0f, 0.0f, 0.0f, ParameterKind::choice,
     {"C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"}},
    {"scale", "Scale", "", 0.0f, 5.0f, 0.0f, 0.0f, ParameterKind::choice,
     {"Chromatic", "Major", "Minor", "Major pentatonic", "Minor pentatonic", "Harmonic minor"}},
    // 0 snaps (the hard, robotic sound); 50..400 corrects and keeps the singer's glides.
    {"speed", "Retune speed", "ms", 0.0f, 500.0f, 40.0f, 100.0f, ParameterKind::continuous, {}, 1.0f},
    {"amount", "Amount", "%", 0.0f, 100.0f, 100.0f},
    {"transpose", "Transpose", "st", -12.0f, 12.0f, 0.0f, 0.0f, ParameterKind::continuous, {}, 1.0f},
}};
// clang-format on

inline const EffectDescription tuneEffect{"VT Tune", "VTTU", 1, tuneParameters};

} // namespace vel::effects
