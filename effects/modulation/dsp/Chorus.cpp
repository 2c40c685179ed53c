/*
 * Keeps one power-of-two ring buffer per channel and reads swinging delays from it with four-point
 * interpolation. Per block, beginBlock fixes each glide's start value and per-sample step and
 * advances the phases. Then, for each channel, write stores the input and processChorus or
 * processVibrato reads the same block back, so both channels share one set of modulator values.
 * Blocks must not exceed the maximumBlockSize given to prepare.
 */
#include "Chorus.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{
namespace
{
constexpr std::array<float, Chorus::maximumVoices> centreMs{8.0f, 13.0f, 18.0f, 23.0f};
constexpr std::array<float, Chorus::maximumVoices> rateSpread{1.0f, 1.13f, 0.89f, 1.27f};
constexpr float vibratoCentreMs = 1.0f;
constexpr double glideSeconds = 0.05;
constexpr double twoPi = 2.0 * std::numbers::pi;

double wrap (double turns)
{
    return turns - std::floor (turns);
}
} // namespace

void Chorus::prepare (double rate_, int maximumBlockSize)
{
    sampleRate = rate_;
    // At 48 kHz with 512-sample blocks: ceil (33 ms * 48) = 1584, plus 512, plus 4 for the
    // interpolation neighbours, is 2100, which rounds up to 4096 with mask 4095.
    const int longest =
        int (std::ceil ((centreMs.back() + maximumDepthMs) * sampleRate / 1000.0)) + maximumBlockSize + 4;
    int size = 4;
    while (size < longest)
        size *= 2;
    mask = size - 1;
    for (auto& l : line)
        l.assign (size_t (size), 0.0f);
    for (auto* glide : {&rate, &depth, &norm})
        glide->prepare (sampleRate, glideSeconds);
    for (auto& g : voiceGain)
        g.prepare (sampleRate, glideSeconds);
    reset();
}

void Chorus::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        std::fill (line[c].begin(), line[c].end(), 0.0f);
        writeIndex[c] = 0;
    }
    for (int v = 0; v < maximumVoices; ++v)
        phase[size_t (v)] = double (v) / maximumVoices;
    vibratoPhase = 0.0;
}

void Chorus::setShape (float rateHz, float depthMs, int voices) noexcept
{
    rate.setTarget (rateHz);
    depth.setTarget (std::clamp (depthMs, 0.0f, maximumDepthMs));
    voices = std::clamp (voices, 1, maximumVoices);
    // With four voices the sum is scaled by 0.5, with one by 1; voices above the count fade to
    // zero rather than switching off.
    norm.setTarget (1.0f / std::sqrt (float (voices)));
    for (int v = 0; v < maximumVoices; ++v)
        voiceGain[size_t (v)].setTarget (v < voices ? 1.0f : 0.0f);
}

void Chorus::snapToShape() noexcept
{
    for (auto* glide : {&rate, &depth, &norm})
        glide->snapTo (glide->getTarget());
    for (auto& g : voiceGain)
        g.snapTo (g.getTarget());
}

void Chorus::beginBlock (int numSamples) noexcept
{
    // A zero-length block divides by one.
    const float n = float (std::max (1, numSamples));
    const float rateStart = rate.getCurrent();
    // The rate is taken as the mean of its start and end values, so each phase advances by a
    // single figure per block, while depth, norm and voice gains ramp per sample.
    blockRate = 0.5f * (rateStart + rate.skip (numSamples));
    blockDepth = depth.getCurrent();
    depthStep = (depth.skip (numSamples) - blockDepth) / n;
    blockNorm = norm.getCurrent();
    normStep = (norm.skip (numSamples) - blockNorm) / n;
    for (int v = 0; v < maximumVoices; ++v)
    {
        auto& g = voiceGain[size_t (v)];
        blockGain[size_t (v)] = g.getCurrent();
        gainStep[size_t (v)] = (g.skip (numSamples) - blockGain[size_t (v)]) / n;
        blockPhase[size_t (v)] = phase[size_t (v)];
        phase[size_t (v)] = wrap (phase[size_t (v)] + numSamples * blockRate * rateSpread[size_t (v)] / sampleRate);
    }
    blockVibratoPhase = vibratoPhase;
    vibratoPhase = wrap (vibratoPhase + numSamples * blockRate / sampleRate);
}

void Chorus::write (int channel, const float* input, int numSamples) noexcept
{
    auto& l = line[channel];
    for (int n = 0; n < numSamples; ++n)
    {
        l[size_t (writeIndex[channel])] = input[n];
        // The power-of-two size lets the mask wrap the index.
        writeIndex[channel] = (writeIndex[channel] + 1) & mask;
    }
}

float Chorus::readDelayed (int channel, float age) const noexcept
{
    // Hermite between the four neighbours; age counts back from the latest sample written (age 1).
    const auto& l = line[channel];
    const int whole = int (age);
    const float t = age - float (whole);
    // The mask also wraps negative differences. xm1 is the newer neighbour and x1 and x2 the older
    // ones, so t moves from age whole toward whole + 1.
    auto at = [&] (int a) { return l[size_t ((writeIndex[channel] - a) & mask)]; };
    const float xm1 = at (whole - 1), x0 = at (whole), x1 = at (whole + 1), x2 = at (whole + 2);
    const float c1 = 0.5f * (x1 - xm1);
    const float c2 = xm1 - 2.5f * x0 + 2.0f * x1 - 0.5f * x2;
    const float c3 = 0.5f * (x2 - xm1) + 1.5f * (x0 - x1);
    return ((c3 * t + c2) * t + c1) * t + x0;
}

void Chorus::processChorus (int channel, float* output, int numSamples) const noexcept
{
    const float samplesPerMs = float (sampleRate / 1000.0);
    // The right channel's swings run a quarter turn behind.
    const double lag = channel == 1 ? 0.25 : 0.0;
    for (int n = 0; n < numSamples; ++n)
    {
        // Sample n of the block sits numSamples - n samples back from the latest.
        const float back = float (numSamples - n);
        // The swing runs 0...1, so each delay moves between its centre and centre plus depth:
        // voice 0 at 3 ms depth and 48 kHz reads 384 to 528 samples behind, plus back.
        const float d = blockDepth + depthStep * float (n);
        float sum = 0.0f;
        for (int v = 0; v < maximumVoices; ++v)
        {
            const float gain = blockGain[size_t (v)] + gainStep[size_t (v)] * float (n);
            if (gain <= 0.0f)
                continue;
            const double turns =
                blockPhase[size_t (v)] + n * double (blockRate) * rateSpread[size_t (v)] / sampleRate - lag;
            const float swing = 0.5f + 0.5f * float (std::sin (twoPi * turns));
            sum += gain * readDelayed (channel, back + (centreMs[size_t (v)] + d * swing) * samplesPerMs);
        }
        output[n] = sum * (blockNorm + normStep * float (n));
    }
}

void Chorus::processVibrato (int channel, float* output, int numSamples) const noexcept
{
    const float samplesPerMs = float (sampleRate / 1000.0);
    for (int n = 0; n < numSamples; ++n)
    {
        const float back = float (numSamples - n);
        const float d = blockDepth + depthStep * float (n);
        const double turns = blockVibratoPhase + n * double (blockRate) / sampleRate;
        const float swing = 0.5f + 0.5f * float (std::sin (twoPi * turns));
        // Vibrato uses no rate spread and no lag, so both channels waver together, between 1 ms
        // and 1 ms plus depth.
        output[n] = readDelayed (channel, back + (vibratoCentreMs + d * swing) * samplesPerMs);
    }
}

} // namespace vel::effects
