// The noise reducer's plug-in parameters, in the order hosts and the application index them.
// Indices 6 and 7 (threshold and strength) are what the application writes; the others are ours.
#pragma once

#include "VoiceDenoiser.h"

#include <array>
#include <cmath>

namespace vel::denoise
{

enum ParameterIndex
{
    enabledIndex = 0,
    keyboardIndex = 1,
    lowCutIndex = 2,
    outputGainIndex = 3,
    listenIndex = 4,
    freezeIndex = 5,
    thresholdIndex = 6,
    strengthIndex = 7,
    numParameters = 8
};

constexpr float maxOutputGainDb = 12.0f;

// Every parameter as its normalised 0..1 value.
using ParameterValues = std::array<float, numParameters>;

constexpr ParameterValues defaultParameterValues{1.0f, 0.5f, 0.0f, 0.5f, 0.0f, 0.0f, 0.8f, 0.8f};

inline DenoiseSettings settingsFrom (const ParameterValues& v)
{
    DenoiseSettings s;
    s.enabled = v[enabledIndex] >= 0.5f;
    s.keyboard = v[keyboardIndex];
    s.lowCut = v[lowCutIndex] >= 0.5f;
    s.outputGainDb = (2.0f * v[outputGainIndex] - 1.0f) * maxOutputGainDb;
    s.listenToNoise = v[listenIndex] >= 0.5f;
    s.freezeNoise = v[freezeIndex] >= 0.5f;
    s.threshold = v[thresholdIndex];
    s.strength = v[strengthIndex];
    return s;
}

} // namespace vel::denoise
