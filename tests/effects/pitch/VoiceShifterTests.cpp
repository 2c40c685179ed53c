// The voice shifter on test voices: the fundamental lands on the interval at every host rate, the
// formants stay (or move with the pitch when asked to, or alone by the formant ratio), the delay is
// the one reported, ratio changes do not click, noise does not buzz, and the level holds.
#include "ShifterMeasures.h"
#include "VoiceShifter.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <tuple>

namespace vel::effects
{
namespace
{
float ratioOf (double semitones)
{
    return float (std::exp2 (semitones / 12.0));
}

// The envelope is compared where the adult vowel's formants and the valleys between them are.
std::vector<double> envelopeFrequencies()
{
    std::vector<double> at;
    for (double hz = 500.0; hz <= 3000.0; hz += 100.0)
        at.push_back (hz);
    return at;
}

std::string intervalName (double semitones)
{
    return (semitones < 0 ? "down" : "up") + std::to_string (int (std::abs (semitones)));
}

const auto intervals = testing::Values (-12.0, -7.0, -5.0, 3.0, 5.0, 9.0, 12.0);

// A low (male) and a high (female) voice.
const double voiceF0s[] = {110.0, 220.0};

class ShiftInterval : public testing::TestWithParam<std::tuple<double, double>>
{
};

TEST_P (ShiftInterval, MovesTheFundamentalByTheIntervalWithinTenCents)
{
    const auto [rate, semitones] = GetParam();
    for (double f0 : voiceF0s)
    {
        const auto out = test::shifted (test::vowel (rate, 0.8, f0, test::adultVowel()), rate, ratioOf (semitones), 1.0f);
        const int from = int (0.3 * rate), length = int (0.4 * rate);
        const double measured = test::fundamentalHz (out.data() + from, length, rate, 40.0, 2000.0);
        const double expected = f0 * ratioOf (semitones);
        EXPECT_NEAR (test::centsBetween (measured, expected), 0.0, 10.0) << "voice at " << f0 << " Hz";
        // Clean pulses, not a buzz or a chorus of misplaced grains.
        EXPECT_GT (test::harmonicToNoiseDb (out.data() + from, length, rate, expected), 35.0) << "voice at " << f0 << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ShiftInterval, testing::Combine (testing::Values (44100.0, 48000.0, 96000.0), intervals),
                          [] (const auto& info)
                          {
                              return std::to_string (int (std::get<0> (info.param))) + "Hz_"
                                     + intervalName (std::get<1> (info.param));
                          });

class FormantCorrection : public testing::TestWithParam<double>
{
};

TEST_P (FormantCorrection, KeepsTheEnvelopeWhereTapeStyleShiftingMovesIt)
{
    constexpr double rate = 48000.0;
    const double semitones = GetParam();
    const auto at = envelopeFrequencies();
    const float ratio = ratioOf (semitones);
    for (double f0 : voiceF0s)
    {
        // Above about 250 Hz the harmonics are too sparse for the envelope measure: the same vowel
        // sung there already measures 4..5 dB away from itself at 220 Hz.
        if (f0 * ratio > 250.0)
            continue;
        const auto voice = test::vowel (rate, 0.9, f0, test::adultVowel());
        const auto original = test::envelopeShape (voice, rate, 0.3, 0.9, at);
        const double kept = test::meanAbsoluteDifference (
            original, test::envelopeShape (test::shifted (voice, rate, ratio, 1.0f), rate, 0.3, 0.9, at));
        const double tape = test::meanAbsoluteDifference (
            original, test::envelopeShape (test::shifted (voice, rate, ratio, ratio), rate, 0.3, 0.9, at));
        EXPECT_LT (kept, 3.0) << "voice at " << f0 << " Hz: formants kept, dB from the original";
        EXPECT_GT (tape, kept + 3.0) << "voice at " << f0 << " Hz: moved with the pitch, dB from the original";
    }
}

INSTANTIATE_TEST_SUITE_P (Intervals, FormantCorrection, intervals,
                          [] (const auto& info) { return intervalName (info.param); });

class FormantShift : public testing::TestWithParam<double>
{
};

TEST_P (FormantShift, MovesTheEnvelopeByTheRatioAndKeepsTheFundamental)
{
    constexpr double rate = 48000.0;
    const float ratio = ratioOf (GetParam());
    const auto at = envelopeFrequencies();
    std::vector<test::Formant> moved;
    for (const auto& formant : test::adultVowel())
        moved.push_back ({formant.frequency * ratio, formant.bandwidth * ratio});

    for (double f0 : voiceF0s)
    {
        const auto voice = test::vowel (rate, 0.9, f0, test::adultVowel());
        const auto out = test::shifted (voice, rate, 1.0f, ratio);
        const int from = int (0.3 * rate), length = int (0.4 * rate);
        EXPECT_NEAR (test::centsBetween (test::fundamentalHz (out.data() + from, length, rate), f0), 0.0, 10.0);

        const auto shape = test::envelopeShape (out, rate, 0.3, 0.9, at);
        const double toMovedVoice
            = test::meanAbsoluteDifference (shape, test::envelopeShape (test::vowel (rate, 0.9, f0, moved), rate, 0.3, 0.9, at));
        const double toOriginal = test::meanAbsoluteDifference (shape, test::envelopeShape (voice, rate, 0.3, 0.9, at));
        EXPECT_LT (toMovedVoice, 4.5) << "voice at " << f0 << " Hz";
        EXPECT_GT (toOriginal, toMovedVoice + 2.5) << "voice at " << f0 << " Hz";
    }
}

INSTANTIATE_TEST_SUITE_P (Ratios, FormantShift, testing::Values (-4.0, 3.0, 5.0),
                          [] (const auto& info) { return intervalName (info.param); });

class ShifterRates : public testing::TestWithParam<double>
{
};

TEST_P (ShifterRates, AtRatioOneTheOutputIsTheInputDelayedByTheReportedLatency)
{
    const double rate = GetParam();
    // A voice that starts, stops and comes back at another pitch, with noise in between.
    auto input = test::vowel (rate, 0.3, 140.0, test::adultVowel());
    std::mt19937 random (7);
    std::normal_distribution<float> normal (0.0f, 0.05f);
    for (int n = 0; n < int (0.1 * rate); ++n)
        input.push_back (normal (random));
    const auto second = test::vowel (rate, 0.3, 260.0, test::adultVowel());
    input.insert (input.end(), second.begin(), second.end());

    VoiceShifter probe;
    probe.prepare (rate, 512, 1);
    const int latency = probe.getLatencySamples();
    EXPECT_LE (latency, int (0.015 * rate));

    const auto out = test::shifted (input, rate, 1.0f, 1.0f);
    EXPECT_EQ (test::delayByCorrelation (input, out, int (0.05 * rate)), latency);
    double worst = 0.0;
    for (size_t n = size_t (latency); n < out.size(); ++n)
        worst = std::max (worst, double (std::abs (out[n] - input[n - size_t (latency)])));
    EXPECT_LT (worst, 1.0e-5);
}

TEST_P (ShifterRates, AnyBlockSizeGivesTheSameOutput)
{
    const double rate = GetParam();
    const auto voice = test::vowel (rate, 0.5, 180.0, test::adultVowel());
    const auto reference = test::shifted (voice, rate, 1.3f, 0.9f, 512);
    for (int block : {1, 37, 333, 4096})
    {
        const auto out = test::shifted (voice, rate, 1.3f, 0.9f, block);
        ASSERT_EQ (out, reference) << "block size " << block;
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, ShifterRates, testing::Values (44100.0, 48000.0, 96000.0),
                          [] (const auto& info) { return std::to_string (int (info.param)) + "Hz"; });

TEST (VoiceShifter, RatioChangesWhilePlayingDoNotClick)
{
    // The pitch corrector moves the ratio every few milliseconds; a knob may jump an octave. The
    // output's largest step from one sample to the next stays that of the voice itself.
    constexpr double rate = 48000.0;
    auto voice = test::vowel (rate, 1.5, 150.0, test::adultVowel());
    double inputStep = 0.0;
    for (size_t n = 1; n < voice.size(); ++n)
        inputStep = std::max (inputStep, double (std::abs (voice[n] - voice[n - 1])));

    VoiceShifter shifter;
    shifter.prepare (rate, 240, 1);
    const float semitones[] = {0, 12, -12, 7, -5, 0.3f, -0.4f, 3, 9, -7, 12, 0};
    int block = 0;
    for (size_t start = 0; start + 240 <= voice.size(); start += 240, ++block)
    {
        float* channel[] = {voice.data() + start};
        const float st = semitones[(block / 3) % std::size (semitones)];
        shifter.process (channel, 1, 240, ratioOf (st), ratioOf (-0.5 * st));
    }
    double outputStep = 0.0;
    for (size_t n = 1; n < voice.size(); ++n)
        outputStep = std::max (outputStep, double (std::abs (voice[n] - voice[n - 1])));
    EXPECT_LT (outputStep, 1.5 * inputStep);
}

TEST (VoiceShifter, NoiseShiftedUpDoesNotBuzz)
{
    // Consonants are noise: repeated grains would give them a pitch at the grain rate. The shifted
    // noise must stay as unpredictable from its own past as the input was.
    constexpr double rate = 48000.0;
    std::mt19937 random (11);
    std::normal_distribution<float> normal (0.0f, 0.2f);
    std::vector<float> noise (static_cast<size_t> (rate));
    for (auto& s : noise)
        s = normal (random);
    for (float formant : {1.0f, 1.4f})
    {
        const auto out = test::shifted (noise, rate, ratioOf (7.0), formant);
        const int from = int (0.2 * rate), length = int (0.6 * rate);
        double strongest = 0.0;
        for (int lag = int (0.002 * rate); lag <= int (0.02 * rate); ++lag)
        {
            double cross = 0.0, energy = 0.0;
            for (int n = from; n < from + length; ++n)
            {
                cross += double (out[size_t (n)]) * out[size_t (n - lag)];
                energy += double (out[size_t (n)]) * out[size_t (n)];
            }
            strongest = std::max (strongest, cross / energy);
        }
        EXPECT_LT (strongest, 0.1) << "formant ratio " << formant;
        EXPECT_NEAR (test::rmsOf (out.data() + from, length), test::rmsOf (noise.data() + from, length), 0.05);
    }
}

class ShifterLevels : public testing::TestWithParam<double>
{
};

TEST_P (ShifterLevels, LoudVoicesDoNotClipAndQuietOnesDoNotVanish)
{
    constexpr double rate = 48000.0;
    const float ratio = ratioOf (GetParam());
    for (float peak : {0.99f, 0.01f})
        for (float formant : {1.0f, 0.7f, 1.4f})
        {
            const auto voice = test::vowel (rate, 0.8, 140.0, test::adultVowel(), peak);
            const auto out = test::shifted (voice, rate, ratio, formant);
            for (float s : out)
                ASSERT_TRUE (std::isfinite (s));
            const int from = int (0.3 * rate), length = int (0.4 * rate);
            const double levelDb = 20.0 * std::log10 (test::rmsOf (out.data() + from, length)
                                                      / test::rmsOf (voice.data() + from, length));
            EXPECT_LE (test::peakOf (out), 1.0) << "peak " << peak << ", formant " << formant;
            EXPECT_NEAR (levelDb, 0.0, 6.0) << "peak " << peak << ", formant " << formant;
        }
}

INSTANTIATE_TEST_SUITE_P (Intervals, ShifterLevels, intervals, [] (const auto& info) { return intervalName (info.param); });

TEST (VoiceShifter, StereoChannelsShareTheirGrains)
{
    // Left and right at different levels of one voice come out at those levels: both were cut at the
    // same marks, so the image does not move.
    constexpr double rate = 48000.0;
    auto left = test::vowel (rate, 0.6, 200.0, test::adultVowel());
    std::vector<float> right (left.size());
    for (size_t n = 0; n < left.size(); ++n)
        right[n] = 0.25f * left[n];
    VoiceShifter shifter;
    shifter.prepare (rate, 256, 2);
    for (size_t start = 0; start < left.size(); start += 256)
    {
        float* channels[] = {left.data() + start, right.data() + start};
        shifter.process (channels, 2, int (std::min<size_t> (256, left.size() - start)), ratioOf (5.0), ratioOf (2.0));
    }
    ASSERT_GT (test::rmsOf (left.data(), int (left.size())), 0.05);
    for (size_t n = 0; n < left.size(); ++n)
        ASSERT_NEAR (right[n], 0.25f * left[n], 1.0e-6f) << "sample " << n;
}

TEST (VoiceShifter, AnOctaveUpOnALowVoiceWithARingingFormantLandsOnTheOctave)
{
    // The pulses of a 75 Hz voice ring its narrow first formant; were the formant taken for the
    // pitch, the grains would follow its period and the output would miss the octave.
    constexpr double rate = 48000.0, f0 = 75.0;
    const auto voice = test::ringingLowVoice (rate, 0.8, f0, 870.0, 60.0);
    const auto output = test::shifted (voice, rate, 2.0f, 1.0f);
    const int window = int (0.04 * rate), hop = int (0.01 * rate);
    int windows = 0, onPitch = 0;
    for (int start = int (0.2 * rate); start + window <= int (output.size()); start += hop)
    {
        ++windows;
        const double found = test::fundamentalHz (output.data() + start, window, rate);
        if (found > 0.0 && std::abs (test::centsBetween (found, 2.0 * f0)) <= 50.0)
            ++onPitch;
    }
    EXPECT_GE (onPitch, 0.95 * windows) << onPitch << " of " << windows << " windows within 50 cents";
}

TEST (VoiceShifter, ReportsTheInputPitch)
{
    constexpr double rate = 48000.0;
    auto voice = test::vowel (rate, 0.4, 196.0, test::adultVowel());
    VoiceShifter shifter;
    shifter.prepare (rate, int (voice.size()), 1);
    float* channel[] = {voice.data()};
    shifter.process (channel, 1, int (voice.size()), 2.0f, 1.0f);
    EXPECT_NEAR (test::centsBetween (shifter.getInputFrequency(), 196.0), 0.0, 5.0);
}

} // namespace
} // namespace vel::effects
