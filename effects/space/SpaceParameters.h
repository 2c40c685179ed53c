// VT Space's parameters: the dry voice, a reverb and an echo, each with its own level.
#pragma once

#include "EffectParameters.h"
#include "SpaceEngine.h"

#include <array>
#include <span>

namespace vel::effects
{

namespace spaceParameter
{
enum Index
{
    dry,
    reverb,
    decay,
    damping,
    predelay,
    size,
    width,
    echo,
    echoTime,
    echoSync,
    echoFeedback,
    echoHighCut,
    pingPong,
    count
};
}

// Note lengths of echoSync in quarter notes, after "Free" (index 0), which uses echoTime.
inline constexpr std::array<float, 5> echoSyncQuarters{1.0f, 0.5f, 0.75f, 1.0f / 3.0f, 0.25f};

inline const std::array<ParameterSpec, spaceParameter::count> spaceParameters{{
    {"dry", "Dry", "%", 0.0f, 100.0f, 100.0f},
    {"reverb", "Reverb", "%", 0.0f, 100.0f, 25.0f},
    {"decay", "Decay", "s", 0.2f, 10.0f, 1.2f, 1.5f},
    {"damping", "HF damping", "Hz", 1000.0f, 20000.0f, 6000.0f, 5000.0f},
    {"predelay", "Pre-delay", "ms", 0.0f, 250.0f, 10.0f, 50.0f},
    {"size", "Room size", "%", 0.0f, 100.0f, 50.0f},
    {"width", "Width", "%", 0.0f, 100.0f, 100.0f},
    {"echo", "Echo", "%", 0.0f, 100.0f, 0.0f},
    {"echoTime", "Echo time", "ms", 20.0f, 2000.0f, 350.0f, 300.0f},
    {"echoSync",
     "Echo sync",
     "",
     0.0f,
     5.0f,
     0.0f,
     0.0f,
     ParameterKind::choice,
     {"Free", "1/4", "1/8", "1/8 dotted", "1/8 triplet", "1/16"}},
    {"echoFeedback", "Echo feedback", "%", 0.0f, 95.0f, 35.0f},
    {"echoHighCut", "Echo high cut", "Hz", 1000.0f, 20000.0f, 6000.0f, 5000.0f},
    {"pingPong", "Ping-pong", "", 0.0f, 1.0f, 0.0f, 0.0f, ParameterKind::toggle},
}};

inline const EffectDescription spaceEffect{"VT Space", "VTSP", 1, spaceParameters};

// The engine's settings for plain parameter values in table order; tempoBpm sets the synced echo
// times.
SpaceSettings spaceSettingsFrom (std::span<const float> values, double tempoBpm);

} // namespace vel::effects
