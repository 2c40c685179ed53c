// The reverb's tail, measured: its decay time against the setting at the rates the headset runs,
// highs dying sooner than lows under damping, and a bounded tail at the longest decay.
#include "Reverb.h"
#include "SpaceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace vel::effects::test
{
namespace
{
// Feeds a unit impulse at sample 0 to both inputs (the same buffer serves as left and right input)
// and returns the left or right output, seconds times sampleRate samples long. snapToSettings
// follows setSettings before any audio is processed.
std::vector<float> reverbImpulseResponse (double sampleRate, const ReverbSettings& settings, double seconds,
                                          int channel = 0)
{
    Reverb reverb;
    reverb.prepare (sampleRate);
    reverb.setSettings (settings);
    reverb.snapToSettings();
    const int count = int (seconds * sampleRate);
    std::vector<float> in (size_t (count), 0.0f), left = in, right = in;
    in[0] = 1.0f;
    reverb.process (in.data(), in.data(), left.data(), right.data(), count);
    return channel == 0 ? left : right;
}

struct DecayCase
{
    double sampleRate;
    float decaySeconds;
    float size;
};

class ReverbDecay : public testing::TestWithParam<DecayCase>
{
};

// Damping at 20000 Hz and zero predelay leave the decay alone to shape the tail.
TEST_P (ReverbDecay, MeasuredRt60MatchesTheSetting)
{
    const auto [rate, decay, size] = GetParam();
    ReverbSettings settings;
    settings.decaySeconds = decay;
    settings.dampingHz = 20000.0f;
    settings.predelayMs = 0.0f;
    settings.size = size;
    for (int channel = 0; channel < 2; ++channel)
    {
        // The length is 1.2 times the decay plus 0.4 s: 1.0 s for a 0.5 s decay and 4.0 s for 3.0
        // s. That leaves the curve room to fall past -35 dB; otherwise decaySeconds returns 0 and
        // fails the check.
        const auto response = reverbImpulseResponse (rate, settings, 1.2 * decay + 0.4, channel);
        const double t20 = decaySeconds (response, rate, -5.0, -25.0);
        const double t30 = decaySeconds (response, rate, -5.0, -35.0);
        // Both T20 and T30 must fall within 15% on each channel: a 1.5 s setting allows 1.275 to
        // 1.725 s.
        EXPECT_NEAR (t20, decay, 0.15 * decay) << "T20, channel " << channel;
        EXPECT_NEAR (t30, decay, 0.15 * decay) << "T30, channel " << channel;
    }
}

// Three rates, each with decays of 0.5, 1.5 and 3 s; the size varies across the cases.
INSTANTIATE_TEST_SUITE_P (RatesAndDecays, ReverbDecay,
                          testing::Values (DecayCase{44100.0, 0.5f, 0.3f}, DecayCase{44100.0, 1.5f, 0.5f},
                                           DecayCase{44100.0, 3.0f, 1.0f}, DecayCase{48000.0, 0.5f, 0.0f},
                                           DecayCase{48000.0, 1.5f, 0.5f}, DecayCase{48000.0, 3.0f, 0.8f},
                                           DecayCase{96000.0, 0.5f, 0.5f}, DecayCase{96000.0, 1.5f, 1.0f},
                                           DecayCase{96000.0, 3.0f, 0.5f}));

TEST (Reverb, DampingShortensTheDecayOfHighsOnly)
{
    const double rate = 48000.0;
    ReverbSettings settings;
    settings.decaySeconds = 2.0f;
    settings.predelayMs = 0.0f;

    struct Band
    {
        double lowT, highT;
    };
    // Fits T20 to the left response after a band-pass at 400 Hz and at 8 kHz, q 2, for one damping
    // frequency, keeping the other settings fixed.
    auto measure = [&] (float dampingHz)
    {
        settings.dampingHz = dampingHz;
        const auto response = reverbImpulseResponse (rate, settings, 3.0);
        return Band{decaySeconds (bandPass (response, rate, 400.0, 2.0), rate, -5.0, -25.0),
                    decaySeconds (bandPass (response, rate, 8000.0, 2.0), rate, -5.0, -25.0)};
    };

    const auto open = measure (20000.0f);
    const auto damped = measure (2000.0f);
    EXPECT_NEAR (damped.lowT, 2.0, 0.3) << "lows keep the set decay";
    EXPECT_NEAR (open.highT, 2.0, 0.4) << "without damping highs ring as long";
    // With the lows at 2.0 s, the damped highs must be under 0.8 s.
    EXPECT_LT (damped.highT, 0.4 * damped.lowT) << "highs die well before lows";
}

TEST (Reverb, TheLongestDecayOnLoudNoiseStaysBoundedAndDies)
{
    const double rate = 48000.0;
    Reverb reverb;
    reverb.prepare (rate);
    ReverbSettings settings;
    settings.decaySeconds = 10.0f;
    settings.dampingHz = 20000.0f;
    settings.size = 1.0f;
    reverb.setSettings (settings);
    reverb.snapToSettings();

    // Five one-second blocks of uniform noise at full scale, then twenty of silence, all at the
    // longest decay and the largest size.
    std::mt19937 rng (3);
    std::uniform_real_distribution<float> noise (-1.0f, 1.0f);
    const int second = int (rate);
    std::vector<float> in (size_t (second), 0.0f), left = in, right = in;
    double lastRms = 0.0, peak = 0.0;
    for (int s = 0; s < 25; ++s)
    {
        for (auto& x : in)
            x = s < 5 ? noise (rng) : 0.0f;
        reverb.process (in.data(), in.data(), left.data(), right.data(), second);
        peak = std::max (peak, peakOf (left));
        // isfinite rejects NaN and infinity, which a runaway feedback loop would produce.
        ASSERT_TRUE (std::isfinite (peak));
        const double rms = rmsOf (left.data(), second);
        // From second 6, one full second after the input stops, the left channel's level must fall
        // every second.
        if (s >= 6)
        {
            EXPECT_LT (rms, lastRms) << "second " << s;
        }
        lastRms = rms;
    }
    EXPECT_LT (peak, 4.0);
    // lastRms is the final second's level, 20 s after the noise ended.
    EXPECT_LT (20.0 * std::log10 (lastRms), -90.0) << "20 s after the input ended, 10 s decay: -120 dB expected";
}
} // namespace
} // namespace vel::effects::test
