// VT Space's signal path: the dry voice, its echo and its reverb, each at its own level. The echo's
// repeats also go into the reverb (at the echo's level), so repeats sit in the same room as the
// voice instead of sounding pasted on top of it.
//
// Audio thread: process neither allocates nor locks; levels glide so that no knob clicks.
#pragma once

#include "Echo.h"
#include "ParameterGlide.h"
#include "Reverb.h"

#include <vector>

namespace vel::effects
{

struct SpaceSettings
{
    float dry = 1.0f; // linear levels, 0 = off
    float reverb = 0.25f;
    float echo = 0.0f;
    ReverbSettings room;
    EchoSettings repeats;
};

class SpaceEngine
{
public:
    static constexpr double levelGlideSeconds = 0.03;

    // Allocates for blocks of at most maximumBlockSize frames.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // The first call after prepare applies at once; later ones glide.
    void setSettings (const SpaceSettings& settings) noexcept;

    // In place, 1 or 2 channels, at most maximumBlockSize frames.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    Echo echo;
    Reverb reverb;
    ParameterGlide dryLevel, reverbLevel, echoLevel;
    std::vector<float> echoOut[2], reverbIn[2], reverbOut[2];
    bool settingsPending = true;
};

} // namespace vel::effects
