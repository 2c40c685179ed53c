// VT Dynamics' limiter: the ceiling holds on every sample of voices and bursts driven far past
// it, without turning them into silence, and the delay it costs is exactly what is reported.
#include "DynamicsRig.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
struct LimiterCase
{
    double sampleRate;
    float ceilingDb;
};

class LimiterCeiling : public testing::TestWithParam<LimiterCase>
{
};

// A full-scale vowel, then silence broken by a noise burst and a low sine that start at full
// level: the hardest onsets for a limiter.
std::vector<float> loudMaterial (double sampleRate)
{
    auto signal = vowel (sampleRate, 1.0, 110.0, adultVowel(), 1.0f);
    signal.resize (size_t (1.3 * sampleRate), 0.0f);
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    for (int n = 0; n < int (0.2 * sampleRate); ++n)
        signal.push_back (noise (rng));
    signal.resize (signal.size() + size_t (0.3 * sampleRate), 0.0f);
    for (int n = 0; n < int (0.3 * sampleRate); ++n)
        signal.push_back (float (std::cos (2.0 * std::numbers::pi * 80.0 * n / sampleRate)));
    return signal;
}
} // namespace

TEST_P (LimiterCeiling, NoSampleAboveTheCeilingWhenDriven20DbOver)
{
    const auto [sampleRate, ceilingDb] = GetParam();
    auto settings = neutralDynamics();
    settings.outputDb = 20.0f;
    settings.ceilingDb = ceilingDb;
    const auto out = runDynamics (settings, sampleRate, loudMaterial (sampleRate), 333);
    const float ceiling = std::pow (10.0f, ceilingDb / 20.0f);
    EXPECT_LE (peakOf (out), ceiling);
    // Limited, not muted: the vowel still reaches the ceiling and keeps most of its body.
    EXPECT_GT (peakOf (out), 0.9 * ceiling);
    EXPECT_GT (rmsOf (out.data(), int (sampleRate)), 0.3 * ceiling);
}

INSTANTIATE_TEST_SUITE_P (RatesAndCeilings, LimiterCeiling,
                          testing::Values (LimiterCase{44100.0, -0.1f}, LimiterCase{48000.0, -1.0f},
                                           LimiterCase{96000.0, -6.0f}, LimiterCase{48000.0, -24.0f}));

TEST (Limiter, ReportedLatencyIsTheMeasuredDelay)
{
    for (double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        VoiceDynamics dynamics;
        const int latency = dynamics.prepare (sampleRate);
        dynamics.setSettings (neutralDynamics());
        EXPECT_GT (latency, 0);
        EXPECT_LE (latency, int (0.005 * sampleRate)) << "lookahead stays within 5 ms";

        std::vector<float> signal (4096, 0.0f);
        signal[1000] = 0.5f;
        float* channel[] = {signal.data()};
        for (int start = 0; start < 4096; start += 37)
        {
            channel[0] = signal.data() + start;
            dynamics.process (channel, 1, std::min (37, 4096 - start));
        }
        const auto peak = std::max_element (signal.begin(), signal.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (int (peak - signal.begin()) - 1000, latency) << sampleRate;
        EXPECT_FLOAT_EQ (*peak, 0.5f) << "a click under the ceiling passes unchanged";
    }
}
