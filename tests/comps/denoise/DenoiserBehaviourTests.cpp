// How the noise reducer behaves as a processor: delay, block sizes, silence, smooth changes, bad input.
#include "DenoiserHarness.h"
#include "TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

namespace vel::denoise::test
{
namespace
{
DenoiseSettings transparent()
{
    DenoiseSettings s = settingsWith (0.5f, 0.0f);
    s.lowCut = false;
    s.keyboard = 0.0f;
    return s;
}

class Rates : public ::testing::TestWithParam<double>
{
};

TEST_P (Rates, ImpulseComesOutAfterReportedLatencyWithinTenMilliseconds)
{
    const double rate = GetParam();
    VoiceDenoiser probe;
    probe.prepare (rate);
    const int latency = probe.latencySamples();
    EXPECT_LE (latency, (int) (0.010 * rate));

    std::vector<float> signal ((size_t) (0.2 * rate), 0.0f);
    const size_t at = (size_t) (0.05 * rate) + 3;
    signal[at] = 1.0f;
    const auto out = runDenoiser (rate, transparent(), signal, 100);

    size_t peak = 0;
    for (size_t i = 0; i < out.size(); ++i)
        if (std::abs (out[i]) > std::abs (out[peak]))
            peak = i;
    EXPECT_EQ (peak - at, (size_t) latency);
    EXPECT_NEAR (out[peak], 1.0f, 1.0e-3f);
}

TEST_P (Rates, AtZeroStrengthTheOutputIsTheDelayedInput)
{
    const double rate = GetParam();
    const auto in = mix (syntheticSpeech (rate, 2.0, 2), whiteNoise (rate, 2.0, 3), 5.0);
    const auto out = runDenoiser (rate, transparent(), in, 333);
    VoiceDenoiser probe;
    probe.prepare (rate);
    EXPECT_GT (snrAgainst (in, out, probe.latencySamples(), 0, in.size() - (size_t) probe.latencySamples()), 80.0);
}

TEST_P (Rates, SilenceStaysSilent)
{
    const double rate = GetParam();
    // Voice first, so the tracker has learnt something, then digital silence; once more with mains
    // buzz alone for two seconds (the time the reducer takes to tell it from a voice) and then under
    // the voice, so the hum canceller has learnt it too.
    const auto voice = syntheticSpeech (rate, 2.0, 4);
    auto lateVoice = std::vector<float> ((size_t) (2.0 * rate), 0.0f);
    lateVoice.insert (lateVoice.end(), voice.begin(), voice.end());
    for (const auto& before : {voice, mix (lateVoice, mainsBuzz (rate, 4.0, 50.0, 4), 0.0)})
    {
        auto signal = before;
        signal.resize (before.size() + (size_t) (2.0 * rate), 0.0f);
        const auto out = runDenoiser (rate, settingsWith (0.8f, 0.8f), signal);
        for (size_t i = before.size() + (size_t) (0.5 * rate); i < out.size(); ++i)
            ASSERT_LT (std::abs (out[i]), 1.0e-6f) << "at sample " << i;
    }

    const auto zeros = runDenoiser (rate, settingsWith (0.8f, 0.8f), std::vector<float> ((size_t) rate, 0.0f));
    EXPECT_EQ (rms (zeros), 0.0);
}

INSTANTIATE_TEST_SUITE_P (HostRates, Rates, ::testing::Values (44100.0, 48000.0, 96000.0));

class BlockSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (BlockSizes, GiveTheSameOutputAsAnyOther)
{
    // Pink noise, and mains buzz, which the hum canceller learns and takes out within the three
    // seconds.
    constexpr double rate = 48000.0;
    const auto voice = syntheticSpeech (rate, 3.0, 6);
    for (const auto& in :
         {mix (voice, pinkNoise (rate, 3.0, 6), 5.0), mix (voice, mainsBuzz (rate, 3.0, 60.0, 6), 0.0)})
    {
        const auto reference = runDenoiser (rate, settingsWith (0.8f, 0.8f), in, 512);
        const auto out = runDenoiser (rate, settingsWith (0.8f, 0.8f), in, GetParam());
        ASSERT_EQ (out.size(), reference.size());
        for (size_t i = 0; i < out.size(); ++i)
            ASSERT_EQ (out[i], reference[i]) << "at sample " << i;
    }
}

INSTANTIATE_TEST_SUITE_P (HostBlocks, BlockSizes, ::testing::Values (1, 7, 239, 240, 241, 4096, 48000));

// Largest change of the 5 ms RMS envelope over 20 ms, in dB, within [from, to) s. Settings glide
// over about 50 ms; a change that lands within a frame or two shows as a larger jump here.
double largestEnvelopeStepDb (const std::vector<float>& x, double rate, double from, double to)
{
    const auto window = (size_t) (0.005 * rate);
    const auto span = (size_t) (0.020 * rate);
    double largest = 0.0;
    for (auto b = (size_t) (from * rate); b + span + window <= (size_t) (to * rate); b += window)
        largest =
            std::max (largest, std::abs (decibels (rms (x, b + span, b + span + window) / rms (x, b, b + window))));
    return largest;
}

struct SettingChange
{
    const char* name;
    DenoiseSettings before;
    DenoiseSettings after;
};

class SettingChanges : public ::testing::TestWithParam<SettingChange>
{
};

TEST_P (SettingChanges, FadeWithoutSteps)
{
    const auto& c = GetParam();
    constexpr double rate = 48000.0;
    // Learnt noise with a voice-like gliding tone on top, so that both the removed and the kept
    // part show; the noise carries most of the power, so every change shows in the level. A steady
    // tone would itself be stationary noise (hum) and be learnt and removed.
    auto input = whiteNoise (rate, 6.0, 8);
    double phase = 0.0;
    for (size_t i = 0; i < input.size(); ++i)
    {
        const double t = (double) i / rate;
        phase += 2.0 * 3.14159265 * (440.0 + 40.0 * std::sin (2.0 * 3.14159265 * 3.0 * t)) / rate;
        input[i] = 0.01f * input[i] + 0.005f * (float) std::sin (phase);
    }

    auto changed = input;
    VoiceDenoiser denoiser;
    denoiser.setSettings (c.before);
    denoiser.prepare (rate);
    const auto half = changed.size() / 2;
    denoiser.process (changed.data(), (int) half);
    denoiser.setSettings (c.after);
    denoiser.process (changed.data() + half, (int) (changed.size() - half));

    // The change must be real...
    const auto quarter = (size_t) rate / 4;
    EXPECT_GT (std::abs (decibels (rms (changed, half - quarter, half) / rms (changed, changed.size() - quarter))),
               3.0);

    // ...and no millisecond around it may jump more than the same stretch does under either
    // setting held constant.
    const double at = (double) half / rate;
    const auto steady =
        std::max (largestEnvelopeStepDb (runDenoiser (rate, c.before, input), rate, at - 0.1, at + 0.5),
                  largestEnvelopeStepDb (runDenoiser (rate, c.after, input), rate, at - 0.1, at + 0.5));
    EXPECT_LT (largestEnvelopeStepDb (changed, rate, at - 0.1, at + 0.5), steady + 5.0);
}

DenoiseSettings disabled()
{
    DenoiseSettings s = settingsWith (0.8f, 0.8f);
    s.enabled = false;
    return s;
}

DenoiseSettings louder()
{
    DenoiseSettings s = settingsWith (0.8f, 0.8f);
    s.outputGainDb = 12.0f;
    return s;
}

INSTANTIATE_TEST_SUITE_P (
    Settings, SettingChanges,
    ::testing::Values (SettingChange{"StrengthUp", settingsWith (0.8f, 0.0f), settingsWith (0.8f, 1.0f)},
                       SettingChange{"StrengthDown", settingsWith (0.8f, 1.0f), settingsWith (0.8f, 0.1f)},
                       SettingChange{"Disable", settingsWith (0.8f, 0.8f), disabled()},
                       SettingChange{"Enable", disabled(), settingsWith (0.8f, 0.8f)},
                       SettingChange{"OutputGain", settingsWith (0.8f, 0.8f), louder()}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST (Denoiser, RefusesSampleRatesItCannotRunAt)
{
    VoiceDenoiser denoiser;
    for (double rate : {0.0, -48000.0, 4000.0, 1.0e7, std::numeric_limits<double>::quiet_NaN()})
        EXPECT_THROW (denoiser.prepare (rate), std::invalid_argument) << rate;
    EXPECT_FALSE (denoiser.isPrepared());

    std::vector<float> samples{0.5f, -0.25f, 0.125f};
    denoiser.process (samples.data(), (int) samples.size());
    EXPECT_EQ (samples, (std::vector<float>{0.5f, -0.25f, 0.125f})) << "unprepared processing must leave audio alone";
}

TEST (Denoiser, ClampsSettingsFromOutsideTheirRange)
{
    VoiceDenoiser denoiser;
    DenoiseSettings wild;
    wild.threshold = std::numeric_limits<float>::quiet_NaN();
    wild.strength = 7.0f;
    wild.keyboard = -1.0f;
    wild.outputGainDb = std::numeric_limits<float>::infinity();
    denoiser.setSettings (wild);
    EXPECT_EQ (denoiser.settings().threshold, 0.0f);
    EXPECT_EQ (denoiser.settings().strength, 1.0f);
    EXPECT_EQ (denoiser.settings().keyboard, 0.0f);
    EXPECT_EQ (denoiser.settings().outputGainDb, 0.0f);

    denoiser.prepare (48000.0);
    auto noisy = mix (syntheticSpeech (48000.0, 1.0, 1), whiteNoise (48000.0, 1.0, 1), 0.0);
    denoiser.process (noisy.data(), (int) noisy.size());
    for (float s : noisy)
        ASSERT_TRUE (std::isfinite (s));
}

} // namespace
} // namespace vel::denoise::test
