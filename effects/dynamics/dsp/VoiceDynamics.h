// VT Dynamics' signal path: gate, compressor with makeup, output gain, then the lookahead limiter,
// so that the ceiling holds whatever the gains before it do. Detection is stereo linked: both
// channels share one level and one gain. The gate and the compressor react to the signal as it
// arrives; only the limiter looks ahead, and the whole path is late by its lookahead.
//
// Real-time safe after prepare: process never allocates, locks or waits.
#pragma once

#include "Compressor.h"
#include "LookaheadLimiter.h"
#include "NoiseGate.h"
#include "ParameterGlide.h"
#include "PeakHold.h"

namespace vel::effects
{

struct DynamicsSettings
{
    float gateThresholdDb = -60.0f;
    float gateRangeDb = 0.0f;
    float gateAttackMs = 1.0f;
    float gateHoldMs = 50.0f;
    float gateReleaseMs = 150.0f;
    float thresholdDb = -18.0f;
    float ratio = 2.0f;
    float kneeDb = 6.0f;
    float attackMs = 10.0f;
    float releaseMs = 120.0f;
    float makeupDb = 0.0f;
    bool autoMakeup = false;
    float ceilingDb = -1.0f;
    float limiterReleaseMs = 50.0f;
    float outputDb = 0.0f;
};

class VoiceDynamics
{
public:
    static constexpr int maxChannels = 2;
    static constexpr double glideSeconds = 0.03;

    // Allocates; returns the latency in samples.
    int prepare (double sampleRate);
    void reset() noexcept;
    int getLatencySamples() const noexcept { return limiter.getLatencySamples(); }

    // Takes effect gliding; the first call after prepare applies at once.
    void setSettings (const DynamicsSettings& settings) noexcept;

    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    // What the last sample got, for meters: gate and compressor gains in dB, limiter gain (linear).
    float getGateGainDb() const noexcept { return lastGateDb; }
    float getCompressorReductionDb() const noexcept { return compressor.getReductionDb(); }
    float getLimiterGain() const noexcept { return limiter.getGain(); }

private:
    void snapAll() noexcept;

    PeakHold detector;
    NoiseGate gate;
    Compressor compressor;
    LookaheadLimiter limiter;
    ParameterGlide outputDb;
    bool settingsApplied = false;
    float lastGateDb = 0.0f;
};

} // namespace vel::effects
