/*
 * Runs one of four effects (ring, robot, chorus or vibrato) against a dry path, with every switch
 * crossfaded. Each mode's gain glides to one or zero, and the dry path glides between now and
 * robotDelay samples late, so it lines up with the robot's latency. Per block, process builds the
 * carrier once and steps the chorus modulators. Then, for each channel, it sums the audible modes
 * into wet, mixes wet with the dry by an equal-power law and soft-limits the result. Blocks must
 * not exceed the maximumBlockSize given to prepare.
 */
#include "ModulationEngine.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{
namespace
{
constexpr float kneeStart = 0.9f;

// Leaves x alone unless it passes both the knee and the input's own magnitude; above that it bends
// smoothly towards full scale and never reaches past it.
float holdBelowFullScale (float x, float input) noexcept
{
    // Input 0.5 and x 1.2 give threshold 0.9, room 0.1 and 0.9 + 0.1 * tanh (3), about 0.9995. A
    // dry sample above 0.9 raises the threshold, so the output is never bent below the dry's own
    // magnitude.
    const float threshold = std::max (kneeStart, std::abs (input));
    const float magnitude = std::abs (x);
    if (magnitude <= threshold || threshold >= 1.0f)
        return x;
    const float room = 1.0f - threshold;
    return std::copysign (threshold + room * std::tanh ((magnitude - threshold) / room), x);
}
} // namespace

void ModulationEngine::prepare (double rate, int maximumBlockSize)
{
    sampleRate = rate;
    for (auto& r : robot)
        r.prepare (sampleRate);
    chorus.prepare (sampleRate, maximumBlockSize);
    for (auto* glide : {&mix, &carrierOctaves, &robotOctaves, &dryLateness})
        glide->prepare (sampleRate, glideSeconds);
    for (auto& g : modeGain)
        g.prepare (sampleRate, glideSeconds);
    wet.assign (size_t (maximumBlockSize), 0.0f);
    modeOut.assign (size_t (maximumBlockSize), 0.0f);
    carrier.assign (size_t (maximumBlockSize), 0.0f);
    robotDelay = RobotVoice::latencySamplesFor (sampleRate);
    // The dry history is a delay of robotDelay samples, the robot's own latency.
    for (auto& history : dryHistory)
        history.assign (size_t (robotDelay), 0.0f);
    // The first setSettings after prepare snaps instead of gliding.
    settingsPending = true;
    reset();
}

void ModulationEngine::reset() noexcept
{
    for (auto& r : robot)
        r.reset();
    chorus.reset();
    carrierPhase = 0.0;
    for (auto& history : dryHistory)
        std::fill (history.begin(), history.end(), 0.0f);
    dryIndex = 0;
}

int ModulationEngine::latencySamples (ModulationMode mode, double rate) noexcept
{
    return mode == ModulationMode::robot ? RobotVoice::latencySamplesFor (rate) : 0;
}

void ModulationEngine::setSettings (const ModulationSettings& settings) noexcept
{
    target = settings;
    mix.setTarget (std::clamp (settings.mix, 0.0f, 1.0f));
    // Frequencies glide in octaves, so a sweep moves evenly in pitch (120 Hz is about 6.91
    // octaves); the floors keep the logarithm finite.
    carrierOctaves.setTarget (std::log2 (std::max (1.0f, settings.carrierHz)));
    robotOctaves.setTarget (std::log2 (std::max (RobotVoice::minimumPitch, settings.robotPitchHz)));
    for (int m = 0; m < numModes; ++m)
        modeGain[size_t (m)].setTarget (m == int (settings.mode) ? 1.0f : 0.0f);
    // Only robot mode holds the dry back, as latencySamples reports.
    dryLateness.setTarget (settings.mode == ModulationMode::robot ? 1.0f : 0.0f);
    chorus.setShape (settings.rateHz, settings.depthMs, settings.voices);
    if (settingsPending)
    {
        mix.snapTo (mix.getTarget());
        carrierOctaves.snapTo (carrierOctaves.getTarget());
        robotOctaves.snapTo (robotOctaves.getTarget());
        dryLateness.snapTo (dryLateness.getTarget());
        for (auto& g : modeGain)
            g.snapTo (g.getTarget());
        chorus.snapToShape();
        settingsPending = false;
    }
}

void ModulationEngine::renderMode (int mode, int channel, const float* input, float* output, int numSamples) noexcept
{
    switch (ModulationMode (mode))
    {
        case ModulationMode::ring:
            for (int n = 0; n < numSamples; ++n)
                output[n] = input[n] * carrier[size_t (n)];
            break;
        case ModulationMode::robot:
            // The robot pitch is read once per block, from the glide's current value.
            robot[channel].process (input, output, numSamples, std::exp2 (robotOctaves.getCurrent()));
            break;
        case ModulationMode::chorus:
            chorus.processChorus (channel, output, numSamples);
            break;
        case ModulationMode::vibrato:
            chorus.processVibrato (channel, output, numSamples);
            break;
    }
}

void ModulationEngine::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    numChannels = std::min (numChannels, 2);

    // The carrier, shared by both channels, with its frequency gliding in octaves.
    for (int n = 0; n < numSamples; ++n)
    {
        carrier[size_t (n)] = float (std::sin (2.0 * std::numbers::pi * carrierPhase));
        // The phase is kept in turns and wrapped to 0...1.
        carrierPhase += std::exp2 (double (carrierOctaves.next())) / sampleRate;
        carrierPhase -= std::floor (carrierPhase);
    }
    chorus.beginBlock (numSamples);

    // Per mode, the gain at the block's start and end; modes that are silent throughout only listen.
    std::array<float, numModes> gainStart{}, gainEnd{};
    for (int m = 0; m < numModes; ++m)
    {
        gainStart[size_t (m)] = modeGain[size_t (m)].getCurrent();
        gainEnd[size_t (m)] = modeGain[size_t (m)].skip (numSamples);
    }
    const float mixStart = mix.getCurrent();
    const float mixEnd = mix.skip (numSamples);
    const float latenessStart = dryLateness.getCurrent();
    const float latenessEnd = dryLateness.skip (numSamples);
    // The history is read only while the lateness is above zero at either end of the block. It is
    // written every block, so a switch to robot finds it already filled.
    const bool dryHeldBack = latenessStart > 0.0f || latenessEnd > 0.0f;
    const int historySize = robotDelay;
    // Every channel starts its history at the same index, which keeps the channels aligned;
    // dryIndex moves on only after the last channel.
    const int blockStartIndex = dryIndex;

    for (int c = 0; c < numChannels; ++c)
    {
        float* x = channels[c];
        std::fill (wet.begin(), wet.begin() + numSamples, 0.0f);
        chorus.write (c, x, numSamples);
        for (int m = 0; m < numModes; ++m)
        {
            if (gainStart[size_t (m)] <= 0.0f && gainEnd[size_t (m)] <= 0.0f)
            {
                // A silent robot still receives the input through listen.
                if (m == int (ModulationMode::robot))
                    robot[c].listen (x, numSamples);
                continue;
            }
            renderMode (m, c, x, modeOut.data(), numSamples);
            for (int n = 0; n < numSamples; ++n)
            {
                // t runs from 1/numSamples to 1, so the block's last sample reaches the end gain
                // exactly.
                const float t = float (n + 1) / float (numSamples);
                wet[size_t (n)] +=
                    modeOut[size_t (n)] * (gainStart[size_t (m)] + t * (gainEnd[size_t (m)] - gainStart[size_t (m)]));
            }
        }

        // The dry voice as the mode wants it: now, robotDelay samples ago, or on the way between.
        auto& history = dryHistory[size_t (c)];
        int index = blockStartIndex;
        for (int n = 0; n < numSamples; ++n)
        {
            const float t = float (n + 1) / float (numSamples);
            const float now = x[n];
            float dry = now;
            if (dryHeldBack)
            {
                // Reading the slot before writing it yields the sample from robotDelay samples
                // ago.
                const float late = history[size_t (index)];
                const float lateness = latenessStart + t * (latenessEnd - latenessStart);
                dry = lateness >= 1.0f ? late : now + lateness * (late - now);
            }
            history[size_t (index)] = now;
            index = index + 1 == historySize ? 0 : index + 1;

            const float angle = 0.5f * std::numbers::pi_v<float> * (mixStart + t * (mixEnd - mixStart));
            // Equal-power mix: at 0.5 the angle is pi/4, and both dry and wet are scaled by about
            // 0.707.
            const float out = std::cos (angle) * dry + std::sin (angle) * wet[size_t (n)];
            x[n] = holdBelowFullScale (out, dry);
        }
        if (c == numChannels - 1)
            dryIndex = index;
    }
}

} // namespace vel::effects
