/*
 * Runs the echo one sample at a time. Each sample reads the lines at the current age, fading
 * toward a new age when the time setting has changed. The read passes through the high cut, and
 * the input plus the fed-back repeat is pushed. Feedback, ping-pong and cutoff glide. The cutoff
 * is recomputed every updateInterval samples.
 */
#include "Echo.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{
namespace
{
// The cutoff glide advances once per update, so it is prepared at sampleRate / 32.
constexpr int updateInterval = 32;
constexpr double glideSeconds = 0.03;
} // namespace

void Echo::prepare (double rate)
{
    sampleRate = rate;
    for (auto& l : line)
        l.prepare (int (std::ceil (maximumTimeMs * sampleRate / 1000.0)) + 2);
    feedback.prepare (sampleRate, glideSeconds);
    pingPong.prepare (sampleRate, glideSeconds);
    cutoff.prepare (sampleRate / updateInterval, glideSeconds);
    // At 48 kHz a 0.04 s fade is 1920 samples. Length is at least 1, so the fade divides safely.
    fadeLength = std::max (1, int (std::lround (fadeSeconds * sampleRate)));
    // Reset clears the lines before the snap sets delay, so no stale repeats play at the new time.
    reset();
    snapToSettings();
}

void Echo::reset() noexcept
{
    for (int c = 0; c < 2; ++c)
    {
        line[c].reset();
        highCut[c].reset();
    }
}

int Echo::timeToSamples (float ms) const noexcept
{
    // The high cut delays what it passes (its group delay at low frequencies is sqrt 2 / 2g
    // samples); reading that much sooner keeps every repeat on the beat rather than a little later
    // at each pass.
    const double g = std::tan (std::numbers::pi * std::min (double (target.highCutHz), 0.49 * sampleRate) / sampleRate);
    // The 1e-3 floor keeps the lag finite for very low cutoffs.
    const double lag = std::numbers::sqrt2 / (2.0 * std::max (g, 1.0e-3));
    const double samples = std::clamp (ms, minimumTimeMs, maximumTimeMs) * sampleRate / 1000.0 - lag;
    // Age 1 is the latest sample pushed, the shortest read possible.
    return std::max (1, int (std::lround (samples)));
}

void Echo::setSettings (const EchoSettings& settings) noexcept
{
    target = settings;
    feedback.setTarget (std::clamp (settings.feedback, 0.0f, maximumFeedback));
    pingPong.setTarget (settings.pingPong ? 1.0f : 0.0f);
    // The cutoff glides in log2 of Hz, so sweeps move evenly in octaves. The 20 Hz floor keeps
    // log2 defined.
    cutoff.setTarget (std::log2 (std::max (20.0f, settings.highCutHz)));
}

void Echo::snapToSettings() noexcept
{
    feedback.snapTo (std::clamp (target.feedback, 0.0f, maximumFeedback));
    pingPong.snapTo (target.pingPong ? 1.0f : 0.0f);
    cutoff.snapTo (std::log2 (std::max (20.0f, target.highCutHz)));
    // Both reads set equal and the fade cancelled, so the new time applies without a fade.
    delay = nextDelay = timeToSamples (target.timeMs);
    fadePosition = -1;
    samplesUntilUpdate = 0;
    updateFilters();
}

void Echo::updateFilters() noexcept
{
    const double hz = std::exp2 (double (cutoff.next()));
    for (auto& f : highCut)
        f.setCutoff (sampleRate, hz);
    samplesUntilUpdate = updateInterval;
}

void Echo::process (const float* const* in, float* const* out, int numChannels, int numSamples) noexcept
{
    const bool stereo = numChannels > 1;
    for (int n = 0; n < numSamples; ++n)
    {
        if (samplesUntilUpdate == 0)
            updateFilters();
        --samplesUntilUpdate;

        // A new time is picked up only when no fade is running.
        if (fadePosition < 0)
        {
            const int wanted = timeToSamples (target.timeMs);
            if (wanted != delay)
            {
                nextDelay = wanted;
                fadePosition = 0;
            }
        }

        float repeat[2] = {};
        for (int c = 0; c < (stereo ? 2 : 1); ++c)
        {
            float y = line[c].at (delay);
            if (fadePosition >= 0)
            {
                // Equal-gain fade: the two reads are the same signal a little apart, so mostly in phase.
                const float t = float (fadePosition) / float (fadeLength);
                // Linear crossfade: t runs from 0 to just under 1 over fadeLength samples.
                y += t * (line[c].at (nextDelay) - y);
            }
            repeat[c] = highCut[c].process (y);
        }
        if (fadePosition >= 0 && ++fadePosition >= fadeLength)
        {
            delay = nextDelay;
            fadePosition = -1;
        }

        const float g = feedback.next();
        // In mono the ping-pong glide is not advanced.
        const float p = stereo ? pingPong.next() : 0.0f;
        if (stereo)
        {
            const float mid = 0.5f * (in[0][n] + in[1][n]);
            // At p = 1 the left line takes the mid and the right line gets no input. Each line
            // then feeds back the other's repeat, so repeats alternate sides. At p = 0 the lines
            // run independently.
            const float intoLeft = in[0][n] + p * (mid - in[0][n]);
            const float intoRight = (1.0f - p) * in[1][n];
            line[0].push (intoLeft + g * (repeat[0] + p * (repeat[1] - repeat[0])));
            line[1].push (intoRight + g * (repeat[1] + p * (repeat[0] - repeat[1])));
            out[0][n] = repeat[0];
            out[1][n] = repeat[1];
        }
        else
        {
            line[0].push (in[0][n] + g * repeat[0]);
            out[0][n] = repeat[0];
        }
    }
}

} // namespace vel::effects
