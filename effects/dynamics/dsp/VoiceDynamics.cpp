/*
 * Runs the voice chain sample by sample. One peak level taken from both channels drives the gate,
 * and the gate's gain is added to the level the compressor hears. The gate, compressor and output
 * gains are then added in dB and applied once, before the limiter. prepare clears settingsApplied,
 * so the next setSettings lands without a glide.
 */
#include "VoiceDynamics.h"

#include <algorithm>
#include <cmath>

namespace vel::effects
{
namespace
{
// Quieter than anything a 24-bit path carries; keeps the logarithm finite on digital silence.
constexpr float silenceDb = -160.0f;

inline float toDb (float magnitude) noexcept
{
    // Magnitudes at or below 1e-8, which is -160 dB, map to silenceDb.
    return magnitude > 1.0e-8f ? 20.0f * std::log10 (magnitude) : silenceDb;
}

inline float fromDb (float db) noexcept
{
    // For example, -6 dB gives about 0.501.
    return std::exp (db * 0.115129255f); // ln (10) / 20
}
} // namespace

int VoiceDynamics::prepare (double sampleRate)
{
    detector.prepare (sampleRate);
    gate.prepare (sampleRate, glideSeconds);
    compressor.prepare (sampleRate, glideSeconds);
    limiter.prepare (sampleRate, glideSeconds);
    outputDb.prepare (sampleRate, glideSeconds);
    settingsApplied = false;
    reset();
    return getLatencySamples();
}

void VoiceDynamics::reset() noexcept
{
    detector.reset();
    gate.reset();
    compressor.reset();
    limiter.reset();
    snapAll();
    lastGateDb = 0.0f;
}

void VoiceDynamics::snapAll() noexcept
{
    gate.snap();
    compressor.snap();
    limiter.snap();
    outputDb.snapTo (outputDb.getTarget());
}

void VoiceDynamics::setSettings (const DynamicsSettings& s) noexcept
{
    gate.setThreshold (s.gateThresholdDb);
    gate.setRange (s.gateRangeDb);
    gate.setTimes (s.gateAttackMs, s.gateHoldMs, s.gateReleaseMs);
    compressor.setCurve (s.thresholdDb, s.ratio, s.kneeDb, s.makeupDb, s.autoMakeup);
    compressor.setTimes (s.attackMs, s.releaseMs);
    limiter.setCeiling (s.ceilingDb);
    limiter.setRelease (s.limiterReleaseMs);
    outputDb.setTarget (s.outputDb);
    if (!settingsApplied)
    {
        snapAll();
        settingsApplied = true;
    }
}

void VoiceDynamics::process (float* const* channels, int numChannels, int numSamples) noexcept
{
    // Counts are clamped to 1...2, the size of frame and of the limiter's delay lines.
    numChannels = std::clamp (numChannels, 1, maxChannels);
    for (int n = 0; n < numSamples; ++n)
    {
        float frame[maxChannels] = {};
        float key = 0.0f;
        for (int c = 0; c < numChannels; ++c)
        {
            frame[c] = channels[c][n];
            key = std::max (key, std::abs (frame[c]));
        }

        const float levelDb = toDb (detector.process (key));
        lastGateDb = gate.process (levelDb);
        // The compressor hears what the gate lets through.
        const float compressorDb = compressor.process (levelDb + lastGateDb);
        // Summing in dB costs one exponential per sample: gate -10, compressor -4 and output +2 dB
        // give -12 dB, about 0.251 linear.
        const float gain = fromDb (lastGateDb + compressorDb + outputDb.next());

        for (int c = 0; c < numChannels; ++c)
            frame[c] *= gain;
        limiter.process (frame, numChannels);
        for (int c = 0; c < numChannels; ++c)
            channels[c][n] = frame[c];
    }
}

} // namespace vel::effects
