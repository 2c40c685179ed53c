// VT Modulation's parameters: which effect, how much of it, and each effect's own controls.
#pragma once

#include "EffectParameters.h"
#include "ModulationEngine.h"

#include <array>
#include <span>

namespace vel::effects
{

namespace modulationParameter
{
enum Index
{
    mode,
    mix,
    carrier,
    robotPitch,
    rate,
    depth,
    voices,
    count
};
}

inline const std::array<ParameterSpec, modulationParameter::count> modulationParameters{{
    {"mode", "Mode", "", 0.0f, 3.0f, 2.0f, 0.0f, ParameterKind::choice, {"Ring", "Robot", "Chorus", "Vibrato"}},
    {"mix", "Mix", "%", 0.0f, 100.0f, 50.0f},
    {"carrier", "Ring carrier", "Hz", 20.0f, 2000.0f, 120.0f, 200.0f},
    {"robotPitch", "Robot pitch", "Hz", 50.0f, 400.0f, 120.0f, 150.0f},
    {"rate", "Rate", "Hz", 0.05f, 10.0f, 0.8f, 1.0f},
    {"depth", "Depth", "ms", 0.0f, 10.0f, 3.0f},
    {"voices", "Voices", "", 1.0f, 4.0f, 2.0f, 0.0f, ParameterKind::continuous, {}, 1.0f},
}};

inline const EffectDescription modulationEffect{"VT Modulation", "VTMO", 1, modulationParameters};

// The engine's settings for plain parameter values in table order.
ModulationSettings modulationSettingsFrom (std::span<const float> values);

} // namespace vel::effects
