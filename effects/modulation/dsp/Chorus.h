// Chorus and vibrato: copies of the voice read from a delay whose length swings slowly.
//
// Chorus: up to four voices, each with its own centre delay (8, 13, 18, 23 ms) and a slightly
// different rate, so they never move together; the right channel's swings run a quarter turn
// behind the left's, which widens the image. The voices are summed at 1/sqrt(count): uncorrelated
// copies then keep the voice's power whatever their number. Vibrato: one copy only, at a short
// centre delay, which heard alone is the same voice with its pitch wavering.
//
// Audio thread: process neither allocates nor locks. Voice count, rate and depth glide.
#pragma once

#include "ParameterGlide.h"

#include <array>
#include <vector>

namespace vel::effects
{

class Chorus
{
public:
    static constexpr int maximumVoices = 4;
    static constexpr float maximumDepthMs = 10.0f;

    // Allocates for delays up to the deepest swing plus blocks of maximumBlockSize.
    void prepare (double sampleRate, int maximumBlockSize);
    void reset() noexcept;

    // rateHz: how often the delays swing; depthMs: by how much, peak to peak; voices 1...4.
    void setShape (float rateHz, float depthMs, int voices) noexcept;
    // Jumps to the last shape set instead of gliding there (after prepare, before sound).
    void snapToShape() noexcept;

    // Steps the modulators over a block; call once per block, before the channels' calls below.
    void beginBlock (int numSamples) noexcept;

    // Stores a channel's block (0 left, 1 right); call before reading that block's voices.
    void write (int channel, const float* input, int numSamples) noexcept;

    // The delayed voices (no dry signal) of the block last written to the channel.
    void processChorus (int channel, float* output, int numSamples) const noexcept;
    void processVibrato (int channel, float* output, int numSamples) const noexcept;

private:
    float readDelayed (int channel, float ageSamples) const noexcept;

    double sampleRate = 48000.0;
    std::vector<float> line[2];
    int mask = 0;
    int writeIndex[2]{};
    std::array<double, maximumVoices> phase{}; // in turns
    double vibratoPhase = 0.0;
    ParameterGlide rate, depth, norm;
    std::array<ParameterGlide, maximumVoices> voiceGain;
    // Blocks run channel by channel, so the glides are stepped once per block for both: these are
    // the values at the block's start and their per-sample steps.
    float blockRate = 0.0f, blockDepth = 0.0f, depthStep = 0.0f, blockNorm = 1.0f, normStep = 0.0f;
    std::array<float, maximumVoices> blockGain{}, gainStep{};
    std::array<double, maximumVoices> blockPhase{};
    double blockVibratoPhase = 0.0;
};

} // namespace vel::effects
