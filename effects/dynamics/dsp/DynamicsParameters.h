// VT Dynamics' parameters: the table the plug-in, its saved state, its tests and the effect graphs
// share. The gate is out of the way at its defaults (range 0 dB); the limiter is always in.
#pragma once

#include "EffectParameters.h"

#include <array>

namespace vel::effects
{

namespace dynamics
{
enum Parameter
{
    gateThreshold,
    gateRange,
    gateAttack,
    gateHold,
    gateRelease,
    threshold,
    ratio,
    knee,
    attack,
    release,
    makeup,
    autoMakeup,
    ceiling,
    limiterRelease,
    output,
    parameterCount
};
} // namespace dynamics

inline const std::array<ParameterSpec, dynamics::parameterCount> dynamicsParameters{{
    {"gateThreshold", "Gate threshold", "dB", -90.0f, 0.0f, -60.0f},
    {"gateRange", "Gate range", "dB", 0.0f, 80.0f, 0.0f},
    {"gateAttack", "Gate attack", "ms", 0.1f, 50.0f, 1.0f, 5.0f},
    {"gateHold", "Gate hold", "ms", 0.0f, 500.0f, 50.0f, 100.0f},
    {"gateRelease", "Gate release", "ms", 5.0f, 2000.0f, 150.0f, 200.0f},
    {"threshold", "Threshold", "dB", -60.0f, 0.0f, -18.0f},
    {"ratio", "Ratio", "", 1.0f, 20.0f, 2.0f, 4.0f},
    {"knee", "Knee", "dB", 0.0f, 24.0f, 6.0f},
    {"attack", "Attack", "ms", 0.1f, 200.0f, 10.0f, 20.0f},
    {"release", "Release", "ms", 10.0f, 2000.0f, 120.0f, 200.0f},
    {"makeup", "Makeup", "dB", 0.0f, 24.0f, 0.0f},
    {"autoMakeup", "Auto makeup", "", 0.0f, 1.0f, 0.0f, 0.0f, ParameterKind::toggle},
    {"ceiling", "Ceiling", "dBFS", -24.0f, 0.0f, -1.0f},
    {"limiterRelease", "Limiter release", "ms", 1.0f, 1000.0f, 50.0f, 80.0f},
    {"output", "Output", "dB", -24.0f, 24.0f, 0.0f},
}};

inline const EffectDescription dynamicsEffect{"VT Dynamics", "VTDY", 1, dynamicsParameters};

} // namespace vel::effects
