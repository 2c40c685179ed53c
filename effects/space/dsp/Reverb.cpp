#include "Reverb.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{
namespace
{
// Line lengths in a large hall (size 1). No two share a small common factor, so the echoes of
// different lines do not pile up on the same instants.
constexpr std::array<float, Reverb::numLines> hallLineMs{31.3f, 34.7f, 37.1f, 40.9f, 43.3f, 47.9f, 51.1f, 53.9f,
                                                         58.7f, 61.3f, 66.1f, 71.9f, 76.3f, 79.1f, 83.9f, 89.3f};
constexpr float smallestScale = 0.15f; // size 0: lines of 5 to 13 ms, a small room

constexpr std::array<std::array<float, Reverb::numDiffusers>, 2> diffuserMs{
    {{1.73f, 2.91f, 4.13f, 5.87f}, {1.91f, 2.63f, 4.47f, 5.53f}}};
constexpr float diffuserGain = 0.62f;

constexpr float modulationMs = 0.3f;
// The tail's loudness: a network's stored energy grows with the decay and shrinks with the line
// length, so a small room with a long decay would be far louder than a hall. The input is scaled
// so that line length does not matter and the decay only half as much (a longer decay still
// sounds wetter, but not 8 dB louder from 0.5 to 3 s).
constexpr float inputGain = 0.25f;
constexpr float referenceLineMs = 33.0f;
constexpr float referenceDecay = 1.5f;
constexpr float outputGain = 0.5f;

constexpr int updateInterval = 32;
// Moving line lengths and the pre-delay bend the pitch of the tail while they move; faster sweeps
// than these made a control thrown end to end step the output more than the voice does (a full
// size sweep bends the longest line under 0.9 semitone, the pre-delay glide by 1.7).
constexpr float sizeSweepSeconds = 1.5f;  // the whole range of size, from end to end
// Decay and damping glide in octaves (of seconds, of Hz), heard as evenly as they are turned;
// the damping switching off at the top glides its high-band ratio over the same time.
constexpr float octavesPerSecond = 10.0f;
constexpr float highRatioSweepSeconds = 0.4f;
constexpr float widthSweepSeconds = 0.1f;
constexpr float predelayGlideRate = 0.1f; // samples of pre-delay change per sample

// Which lines each input feeds and each output hears, with their signs: two orthogonal patterns so
// that the left and right tails are uncorrelated.
constexpr std::array<float, Reverb::numLines> leftTap{1, -1, 1, 1, -1, 1, -1, -1, 1, 1, -1, 1, 1, -1, -1, 1};
constexpr std::array<float, Reverb::numLines> rightTap{1, 1, -1, 1, 1, -1, -1, 1, -1, 1, 1, -1, 1, -1, 1, -1};

float lineScale (float size)
{
    return smallestScale + (1.0f - smallestScale) * std::clamp (size, 0.0f, 1.0f);
}

// Orthogonal mixing in 64 additions: the fast Walsh-Hadamard transform, normalised.
void hadamard (std::array<float, Reverb::numLines>& x) noexcept
{
    for (int half = 1; half < Reverb::numLines; half *= 2)
        for (int start = 0; start < Reverb::numLines; start += 2 * half)
            for (int i = start; i < start + half; ++i)
            {
                const float a = x[size_t (i)], b = x[size_t (i + half)];
                x[size_t (i)] = a + b;
                x[size_t (i + half)] = a - b;
            }
    for (auto& v : x)
        v *= 0.25f;
}
} // namespace

void Reverb::prepare (double rate)
{
    sampleRate = rate;
    const float samplesPerMs = float (sampleRate / 1000.0);
    const float modulation = modulationMs * samplesPerMs;
    for (int i = 0; i < numLines; ++i)
    {
        lines[size_t (i)].prepare (int (std::ceil (hallLineMs[size_t (i)] * samplesPerMs + modulation)) + 4);
        // Slow, different rates, so the lines never drift together.
        const double hz = 0.13 + 0.057 * i;
        const double w = 2.0 * std::numbers::pi * hz / sampleRate;
        modRotCos[size_t (i)] = float (std::cos (w));
        modRotSin[size_t (i)] = float (std::sin (w));
    }
    modDepth = modulation;
    widthStep = 1.0f / (widthSweepSeconds * float (sampleRate));
    for (int c = 0; c < 2; ++c)
    {
        predelay[c].prepare (int (std::ceil (maximumPredelayMs * samplesPerMs)) + 4);
        for (int d = 0; d < numDiffusers; ++d)
        {
            diffuserLength[c][d] = std::max (1, int (std::lround (diffuserMs[size_t (c)][size_t (d)] * samplesPerMs)));
            diffuser[c][d].prepare (diffuserLength[c][d] + 1);
        }
    }
    reset();
    snapToSettings();
}

void Reverb::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        predelay[c].reset();
        for (auto& d : diffuser[c])
            d.reset();
    }
    for (int i = 0; i < numLines; ++i)
    {
        lines[size_t (i)].reset();
        loss[size_t (i)].reset();
        const double phase = 2.0 * std::numbers::pi * i / numLines;
        modCos[size_t (i)] = float (std::cos (phase));
        modSin[size_t (i)] = float (std::sin (phase));
    }
}

void Reverb::setSettings (const ReverbSettings& settings) noexcept
{
    target = settings;
}

void Reverb::snapToSettings() noexcept
{
    currentSize = target.size;
    currentPredelay = target.predelayMs * float (sampleRate / 1000.0);
    currentLogDecay = std::log2 (std::max (0.05f, target.decaySeconds));
    currentLogDamping = std::log2 (std::clamp (target.dampingHz, 1.0f, maximumDampingHz));
    currentHighRatio = target.dampingHz >= maximumDampingHz ? 1.0f : highDecayRatio;
    currentWidth = std::clamp (target.width, 0.0f, 1.0f);
    const float scale = lineScale (currentSize) * float (sampleRate / 1000.0);
    for (int i = 0; i < numLines; ++i)
        length[size_t (i)] = hallLineMs[size_t (i)] * scale;
    samplesUntilUpdate = 0;
    updateLines();
    currentInputGain += inputGainStep * float (updateInterval);
    inputGainStep = 0.0f;
}

void Reverb::updateLines() noexcept
{
    const float maxSizeMove = float (updateInterval) / (sizeSweepSeconds * float (sampleRate));
    currentSize += std::clamp (target.size - currentSize, -maxSizeMove, maxSizeMove);

    const float targetPredelay = std::clamp (target.predelayMs, 0.0f, maximumPredelayMs) * float (sampleRate / 1000.0);
    predelayStep =
        std::clamp ((targetPredelay - currentPredelay) / float (updateInterval), -predelayGlideRate, predelayGlideRate);

    const float maxOctaveMove = octavesPerSecond * float (updateInterval) / float (sampleRate);
    const float goalLogDecay = std::log2 (std::max (0.05f, target.decaySeconds));
    currentLogDecay += std::clamp (goalLogDecay - currentLogDecay, -maxOctaveMove, maxOctaveMove);
    const float goalLogDamping = std::log2 (std::clamp (target.dampingHz, 1.0f, maximumDampingHz));
    currentLogDamping += std::clamp (goalLogDamping - currentLogDamping, -maxOctaveMove, maxOctaveMove);
    // At the top of the range damping is off: a corner near Nyquist would still shorten the
    // topmost octave's decay through the shelf's gentle slope.
    const float goalHighRatio = target.dampingHz >= maximumDampingHz ? 1.0f : highDecayRatio;
    const float maxRatioMove =
        (1.0f - highDecayRatio) * float (updateInterval) / (highRatioSweepSeconds * float (sampleRate));
    currentHighRatio += std::clamp (goalHighRatio - currentHighRatio, -maxRatioMove, maxRatioMove);

    const float decaySeconds = std::exp2 (currentLogDecay);
    const double dampingHz = std::exp2 (double (currentLogDamping));
    const float scale = lineScale (currentSize) * float (sampleRate / 1000.0);
    const double lowDecay = double (decaySeconds) * sampleRate;
    const double highDecay = lowDecay * double (currentHighRatio);
    for (int i = 0; i < numLines; ++i)
    {
        const float goal = hallLineMs[size_t (i)] * scale;
        lengthStep[size_t (i)] = (goal - length[size_t (i)]) / float (updateInterval);
        // RT60: -60 dB over decay seconds, so a trip of goal samples loses 60 * goal / decay dB.
        loss[size_t (i)].setGains (float (std::pow (10.0, -3.0 * goal / lowDecay)),
                                   float (std::pow (10.0, -3.0 * goal / highDecay)));
        loss[size_t (i)].setCorner (sampleRate, dampingHz);
        // Keep the rotators on the unit circle against rounding.
        const float norm =
            1.5f - 0.5f * (modCos[size_t (i)] * modCos[size_t (i)] + modSin[size_t (i)] * modSin[size_t (i)]);
        modCos[size_t (i)] *= norm;
        modSin[size_t (i)] *= norm;
    }
    float meanLength = 0.0f;
    for (int i = 0; i < numLines; ++i)
        meanLength += hallLineMs[size_t (i)] * lineScale (currentSize) / numLines;
    const float gain = inputGain * std::sqrt (meanLength / referenceLineMs) *
                       std::pow (referenceDecay / decaySeconds, 0.25f);
    inputGainStep = (gain - currentInputGain) / float (updateInterval);
    samplesUntilUpdate = updateInterval;
}

void Reverb::process (const float* inLeft, const float* inRight, float* outLeft, float* outRight,
                      int numSamples) noexcept
{
    const float targetWidth = std::clamp (target.width, 0.0f, 1.0f);
    std::array<float, numLines> y;
    for (int n = 0; n < numSamples; ++n)
    {
        if (samplesUntilUpdate == 0)
            updateLines();
        --samplesUntilUpdate;

        float input[2] = {inLeft[n], inRight[n]};
        currentPredelay = std::max (0.0f, currentPredelay + predelayStep);
        currentInputGain += inputGainStep;
        for (int c = 0; c < 2; ++c)
        {
            predelay[c].push (input[c]);
            float x = predelay[c].linear (1.0f + currentPredelay);
            for (int d = 0; d < numDiffusers; ++d)
            {
                auto& line = diffuser[c][d];
                const float delayed = line.at (diffuserLength[c][d]);
                const float w = x + diffuserGain * delayed;
                x = delayed - diffuserGain * w;
                line.push (w);
            }
            input[c] = x * currentInputGain;
        }

        float left = 0.0f, right = 0.0f;
        for (int i = 0; i < numLines; ++i)
        {
            const size_t k = size_t (i);
            const float age = length[k] + modDepth * modSin[k];
            y[k] = loss[k].process (lines[k].cubic (age));
            left += leftTap[k] * y[k];
            right += rightTap[k] * y[k];

            length[k] += lengthStep[k];
            const float c = modCos[k], s = modSin[k];
            modCos[k] = c * modRotCos[k] - s * modRotSin[k];
            modSin[k] = s * modRotCos[k] + c * modRotSin[k];
        }
        hadamard (y);
        for (int i = 0; i < numLines; ++i)
            lines[size_t (i)].push (y[size_t (i)] + (i % 2 == 0 ? input[0] : input[1]) * leftTap[size_t (i)]);

        currentWidth += std::clamp (targetWidth - currentWidth, -widthStep, widthStep);
        const float mid = 0.5f * (left + right), side = 0.5f * (left - right) * currentWidth;
        outLeft[n] = (mid + side) * outputGain;
        outRight[n] = (mid - side) * outputGain;
    }
}

} // namespace vel::effects
