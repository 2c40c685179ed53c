// The reverb: a feedback delay network of sixteen lines mixed by a Hadamard matrix, fed through a
// pre-delay and four all-pass diffusers per channel.
//
// The matrix is orthogonal, so the network alone neither gains nor loses energy; each line then
// loses exactly what a decay of the set RT60 loses over its own length (a per-line shelf sets that
// for lows and highs separately, the highs decaying in a fifth of the time above the damping
// corner). Every line's read point drifts slowly by a fraction of a millisecond, so no mode rings
// for long and the tail does not turn metallic. Room size scales all line lengths; changing it
// glides them.
//
// Audio thread: process neither allocates nor locks. Lines are sized in prepare for the largest
// room, the longest pre-delay and the highest rate.
//
// Every setting glides: a decay or damping thrown end to end would otherwise change each line's
// loop gain at once, and the energy already in the network would jump with it.
#pragma once

#include "DelayLine.h"
#include "Filters.h"

#include <array>

namespace vel::effects
{

struct ReverbSettings
{
    float decaySeconds = 1.2f; // RT60 below the damping corner
    float dampingHz = 6000.0f; // above this, the decay is five times shorter; 20 kHz: off
    float predelayMs = 10.0f;
    float size = 0.5f;  // 0 small room ... 1 large hall
    float width = 1.0f; // 0 mono tail ... 1 full width
};

class Reverb
{
public:
    static constexpr int numLines = 16;
    static constexpr int numDiffusers = 4;
    static constexpr float maximumPredelayMs = 250.0f;
    static constexpr float highDecayRatio = 0.2f;
    static constexpr float maximumDampingHz = 20000.0f; // and above: no damping

    void prepare (double sampleRate);
    void reset() noexcept;

    // Takes effect gliding; the first call after prepare or snap applies at once.
    void setSettings (const ReverbSettings& settings) noexcept;
    void snapToSettings() noexcept;

    // The wet signal only: adds nothing of the input. in/out may be the same arrays.
    void process (const float* inLeft, const float* inRight, float* outLeft, float* outRight, int numSamples) noexcept;

private:
    void updateLines() noexcept;

    double sampleRate = 48000.0;
    ReverbSettings target;
    float currentSize = 0.5f;
    float currentLogDecay = 0.0f;   // log2 of seconds
    float currentLogDamping = 0.0f; // log2 of Hz
    float currentHighRatio = 1.0f;  // high decay over low decay
    float currentWidth = 1.0f;
    float widthStep = 0.0f; // largest change per sample
    float currentPredelay = 0.0f; // samples
    float sizeStep = 0.0f;        // per sample, toward target.size
    float predelayStep = 0.0f;    // samples per sample
    float currentInputGain = 0.0f;
    float inputGainStep = 0.0f;
    int samplesUntilUpdate = 0;

    DelayLine predelay[2];
    DelayLine diffuser[2][numDiffusers];
    int diffuserLength[2][numDiffusers]{};

    std::array<DelayLine, numLines> lines;
    std::array<ShelfLoss, numLines> loss;
    std::array<float, numLines> length{};     // current base length, samples
    std::array<float, numLines> lengthStep{}; // per sample until the next update
    std::array<float, numLines> modCos{}, modSin{};
    std::array<float, numLines> modRotCos{}, modRotSin{};
    float modDepth = 0.0f; // samples
};

} // namespace vel::effects
