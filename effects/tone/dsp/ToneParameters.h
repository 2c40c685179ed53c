// VT Tone's parameters: the table the plug-in, its saved state, its tests and the effect graphs
// share. Cut-offs at the ends of their ranges switch their filter out ("off").
#pragma once

#include "EffectParameters.h"

#include <array>

namespace vel::effects
{

namespace tone
{
enum Parameter
{
    highPass,
    lowPass,
    bandLimit,
    lowShelf,
    presence,
    air,
    drive,
    character,
    output,
    parameterCount
};

constexpr float highPassOffHz = 20.0f;
constexpr float lowPassOffHz = 20000.0f;
} // namespace tone

inline const std::array<ParameterSpec, tone::parameterCount> toneParameters{{
    {"highPass", "High-pass", "Hz", tone::highPassOffHz, 1000.0f, tone::highPassOffHz, 150.0f},
    {"lowPass", "Low-pass", "Hz", 1000.0f, tone::lowPassOffHz, tone::lowPassOffHz, 5000.0f},
    {"bandLimit", "Telephone band", "", 0.0f, 1.0f, 0.0f, 0.0f, ParameterKind::toggle},
    {"lowShelf", "Low", "dB", -12.0f, 12.0f, 0.0f},
    {"presence", "Presence", "dB", -12.0f, 12.0f, 0.0f},
    {"air", "Air", "dB", -12.0f, 12.0f, 0.0f},
    {"drive", "Drive", "dB", 0.0f, 36.0f, 0.0f},
    {"character", "Character", "", 0.0f, 2.0f, 0.0f, 0.0f, ParameterKind::choice, {"Soft", "Tube", "Hard"}},
    {"output", "Output", "dB", -24.0f, 12.0f, 0.0f},
}};

inline const EffectDescription toneEffect{"VT Tone", "VTTO", 1, toneParameters};

} // namespace vel::effects
