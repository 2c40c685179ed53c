// VT Modulation's signal path: one of ring modulation, robot voice, chorus or vibrato, mixed with
// the dry voice.
//
// Ring: the voice times a sine carrier, so every component f becomes f - c and f + c and f itself
// is gone. Robot: see RobotVoice. Chorus and vibrato: see Chorus.
//
// Mix is an equal-power crossfade from dry (0) to the effect alone (1), which keeps the loudness
// of uncorrelated mixes such as chorus voices. Where a mix would then peak above full scale, a soft
// knee holds it: it acts only on samples that exceed both 0.9 and the input's own magnitude, so
// the dry voice and quiet mixes pass untouched and the effect never pushes a voice past full scale.
// Switching mode fades the old effect out as the new one comes in.
//
// Delay: ring, chorus and vibrato pass the voice without delay (the copies' delays are the effect).
// The robot's voice follows the input's envelope late (RobotVoice), so in robot mode the dry voice
// is held back by as much, and the whole output is as late as the mode's latency says; switching
// to or from the robot glides the dry voice between the two delays with the mode's crossfade.
//
// Audio thread: process neither allocates nor locks.
#pragma once

#include "Chorus.h"
#include "ParameterGlide.h"
#include "RobotVoice.h"

#include <array>
#include <vector>

namespace vel::effects
{

enum class ModulationMode
{
    ring,
    robot,
    chorus,
    vibrato
};

struct ModulationSettings
{
    ModulationMode mode = ModulationMode::chorus;
    float mix = 0.5f;         // 0 dry ... 1 effect only
    float carrierHz = 120.0f; // ring
    float robotPitchHz = 120.0f;
    float rateHz = 0.8f; // chorus, vibrato
    float depthMs = 3.0f;
    int voices = 2;
};

class ModulationEngine
{
public:
    static constexpr int numModes = 4;
    static constexpr double glideSeconds = 0.03;

    // Allocates for blocks of at most maximumBlockSize frames.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // The first call after prepare applies at once; later ones glide.
    void setSettings (const ModulationSettings& settings) noexcept;

    // How late the output of a mode is, in samples at sampleRate.
    static int latencySamples (ModulationMode mode, double sampleRate) noexcept;

    // In place, 1 or 2 channels, at most maximumBlockSize frames.
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

private:
    void renderMode (int mode, int channel, const float* input, float* output, int numSamples) noexcept;

    double sampleRate = 48000.0;
    ModulationSettings target;
    bool settingsPending = true;
    RobotVoice robot[2];
    Chorus chorus;
    double carrierPhase = 0.0; // turns
    ParameterGlide mix, carrierOctaves, robotOctaves, dryLateness;
    std::array<ParameterGlide, numModes> modeGain;
    std::vector<float> wet, modeOut, carrier;
    // The dry voice's history per channel (circular), for holding it back in robot mode.
    int robotDelay = 0;
    std::array<std::vector<float>, 2> dryHistory;
    int dryIndex = 0;
};

} // namespace vel::effects
