// What the noise reducer does to voice and noise, measured on synthetic voice at the rates hosts use.
#include "DenoiserHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vel::denoise::test
{
namespace
{
// The setting the application uses at its default slider position.
const DenoiseSettings appDefault = settingsWith (0.8f, 0.8f);

enum class NoiseKind
{
    white,
    pink,
    brown,
    hum,
    buzz50,
    buzz60
};

// One stationary-noise case: which noise to mix in, at which rate, and the smallest SNR gain in dB
// the reducer must reach.
struct NoiseCase
{
    const char* name;
    NoiseKind kind;
    double sampleRate;
    double minimumGainDb;
};

// Every seeded kind uses seed 7, so each case hears the same noise on every run. The hum case
// breaks out of the switch to the return after it, which also catches any value not listed, so the
// function always returns.
std::vector<float> makeNoise (NoiseKind kind, double rate, double seconds)
{
    switch (kind)
    {
        case NoiseKind::white:
            return whiteNoise (rate, seconds, 7);
        case NoiseKind::pink:
            return pinkNoise (rate, seconds, 7);
        case NoiseKind::brown:
            return brownNoise (rate, seconds, 7);
        case NoiseKind::buzz50:
            return mainsBuzz (rate, seconds, 50.0, 7);
        case NoiseKind::buzz60:
            return mainsBuzz (rate, seconds, 60.0, 7);
        case NoiseKind::hum:
            break;
    }
    return hum (rate, seconds);
}

class NoisySpeech : public ::testing::TestWithParam<NoiseCase>
{
};

TEST_P (NoisySpeech, ImprovesSnrAtFiveDb)
{
    const auto& c = GetParam();
    constexpr double seconds = 8.0;
    const auto clean = syntheticSpeech (c.sampleRate, seconds, 3);
    // Noise is mixed under the voice at the 5 dB that the test name refers to.
    const auto noisy = mix (clean, makeNoise (c.kind, c.sampleRate, seconds), 5.0);

    VoiceDenoiser probe;
    probe.prepare (c.sampleRate);
    const int latency = probe.latencySamples();
    const auto out = runDenoiser (c.sampleRate, appDefault, noisy);

    // Judge after the first two seconds, once the noise has been learnt.
    const auto begin = (size_t) (2.0 * c.sampleRate);
    // The end is trimmed by the latency, so reading the output latency samples later stays inside
    // the buffer.
    const auto end = clean.size() - (size_t) latency;
    const double before = snrAgainst (clean, noisy, 0, begin, end);
    // The output is compared with a shift of latency samples and the noisy input with none, so
    // both are measured over the same stretch of voice.
    const double after = snrAgainst (clean, out, latency, begin, end);
    // Stores the measured gain in the test report, so it can be followed between runs beyond the
    // pass/fail limit.
    RecordProperty ("snr_gain_db", std::to_string (after - before));
    EXPECT_GT (after - before, c.minimumGainDb) << "input " << before << " dB, output " << after << " dB";
}

// The limits differ by noise: 4.5 dB for white, 5 for pink and hum, 7 for brown, and 9.5 for mains
// buzz.
INSTANTIATE_TEST_SUITE_P (StationaryNoise, NoisySpeech,
                          ::testing::Values (NoiseCase{"white48k", NoiseKind::white, 48000.0, 4.5},
                                             NoiseCase{"pink48k", NoiseKind::pink, 48000.0, 5.0},
                                             NoiseCase{"hum48k", NoiseKind::hum, 48000.0, 5.0},
                                             NoiseCase{"brown48k", NoiseKind::brown, 48000.0, 7.0},
                                             NoiseCase{"brown44k", NoiseKind::brown, 44100.0, 7.0},
                                             NoiseCase{"white44k", NoiseKind::white, 44100.0, 4.5},
                                             NoiseCase{"white96k", NoiseKind::white, 96000.0, 4.5},
                                             NoiseCase{"buzz60Hz48k", NoiseKind::buzz60, 48000.0, 9.5},
                                             NoiseCase{"buzz60Hz44k", NoiseKind::buzz60, 44100.0, 9.5},
                                             NoiseCase{"buzz50Hz48k", NoiseKind::buzz50, 48000.0, 9.5}),
                          [] (const auto& info) { return std::string (info.param.name); });

class CleanSpeech : public ::testing::TestWithParam<double>
{
};

TEST_P (CleanSpeech, PassesWithLittleDistortion)
{
    const double rate = GetParam();
    const auto clean = syntheticSpeech (rate, 6.0, 5);
    const auto out = runDenoiser (rate, appDefault, clean);
    VoiceDenoiser probe;
    probe.prepare (rate);
    const int latency = probe.latencySamples();
    const auto begin = (size_t) (1.0 * rate);
    // From 1 s on, the voice must come out with an SNR above 15 dB.
    const double snr = snrAgainst (clean, out, latency, begin, clean.size() - (size_t) latency);
    EXPECT_GT (snr, 15.0);
    // The output level, read latency samples later, must stay within 1 dB of the clean input's
    // level.
    EXPECT_NEAR (decibels (rms (out, begin + (size_t) latency) / rms (clean, begin)), 0.0, 1.0);
}

INSTANTIATE_TEST_SUITE_P (Rates, CleanSpeech, ::testing::Values (44100.0, 48000.0, 96000.0));

TEST (Denoiser, NoiseLevelStepIsTrackedWithinSeconds)
{
    // Room noise jumps by 20 dB (a fan switching on) and back: a few seconds later the noise is
    // being removed again, in both directions.
    constexpr double rate = 48000.0;
    auto noise = pinkNoise (rate, 15.0, 11);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] *= (i >= (size_t) (5 * rate) && i < (size_t) (10 * rate)) ? 0.03f : 0.003f;
    const auto out = runDenoiser (rate, appDefault, noise);

    auto reductionDb = [&] (double from, double to)
    {
        const auto b = (size_t) (from * rate), e = (size_t) (to * rate);
        // The reduction is the input RMS over the output RMS, in dB, over the same window.
        return decibels (rms (noise, b, e) / rms (out, b, e));
    };
    EXPECT_GT (reductionDb (3.0, 5.0), 12.0) << "noise not learnt within 3 s of the start";
    EXPECT_LT (reductionDb (5.0, 5.5), 3.0) << "a sudden loud sound must not be taken for noise at once";
    EXPECT_GT (reductionDb (8.0, 10.0), 12.0) << "louder noise not learnt within 3 s";
    EXPECT_GT (reductionDb (13.0, 15.0), 12.0) << "quieter noise not learnt within 3 s";
}

TEST (Denoiser, StrengthAndThresholdDoWhatTheySay)
{
    constexpr double rate = 48000.0;
    const auto clean = syntheticSpeech (rate, 6.0, 9);
    const auto noisy = mix (clean, whiteNoise (rate, 6.0, 4), 10.0);

    VoiceDenoiser probe;
    probe.prepare (rate);
    const int latency = probe.latencySamples();
    // Averages the output power over the samples where the clean voice is exactly zero, from 2 s
    // on and shifted by the latency, so only leftover noise is measured.
    auto residualNoiseDb = [&] (float threshold, float strength)
    {
        // Residual in the pauses: the speech-free stretches of the clean signal.
        const auto out = runDenoiser (rate, settingsWith (threshold, strength), noisy);
        double sum = 0.0, count = 0.0;
        for (size_t i = (size_t) (2 * rate); i + (size_t) latency < out.size(); ++i)
            if (clean[i] == 0.0f)
            {
                sum += (double) out[i + (size_t) latency] * out[i + (size_t) latency];
                count += 1.0;
            }
        return 10.0 * std::log10 (sum / count);
    };

    const double none = residualNoiseDb (0.8f, 0.0f);
    const double mild = residualNoiseDb (0.8f, 0.4f);
    const double full = residualNoiseDb (0.8f, 1.0f);
    // Raising the strength must lower the leftover noise each time: 0.4 by at least 6 dB below 0,
    // and 1.0 by at least 2 dB below 0.4.
    EXPECT_LT (mild, none - 6.0);
    EXPECT_LT (full, mild - 2.0);
    // At strength 0.6, threshold 1.0 must leave at least 1 dB less noise than threshold 0.0.
    EXPECT_LT (residualNoiseDb (1.0f, 0.6f), residualNoiseDb (0.0f, 0.6f) - 1.0) << "threshold has no effect";
}

TEST (Denoiser, KeystrokesAreDucked)
{
    constexpr double rate = 48000.0;
    // A quiet pink bed scaled by 0.002, so the clicks stand well above it.
    auto signal = pinkNoise (rate, 6.0, 2);
    for (auto& s : signal)
        s *= 0.002f;
    auto clicks = std::vector<float> (signal.size(), 0.0f);
    const auto burst = whiteNoise (rate, 0.01, 5);
    // Bursts of 10 ms of white noise, one every 0.17 s from 2 s on, with amplitude 0.3. Each
    // decays with a time constant of 0.002 * rate, which is 96 samples at 48 kHz.
    for (size_t at = (size_t) (2 * rate); at + burst.size() < signal.size(); at += (size_t) (0.17 * rate))
        for (size_t i = 0; i < burst.size(); ++i)
            clicks[at + i] += 0.3f * burst[i] * std::exp (-(float) i / (0.002f * (float) rate));
    for (size_t i = 0; i < signal.size(); ++i)
        signal[i] += clicks[i];

    // The two runs differ only in the keyboard setting, so any level difference comes from
    // ducking.
    DenoiseSettings off = appDefault, on = appDefault;
    off.keyboard = 0.0f;
    on.keyboard = 1.0f;
    const auto begin = (size_t) (2 * rate);
    const double kept = rms (runDenoiser (rate, off, signal), begin);
    const double ducked = rms (runDenoiser (rate, on, signal), begin);
    // Ducking must lower the overall level from 2 s on by more than 6 dB.
    EXPECT_GT (decibels (kept / ducked), 6.0);
}

} // namespace
} // namespace vel::denoise::test
