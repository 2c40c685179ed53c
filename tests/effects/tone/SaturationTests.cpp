// VT Tone's saturation: more drive, more harmonics, at about the same loudness; the tube curve's
// even harmonics; little aliasing thanks to the oversampling; and a delay that does not depend on
// the drive.
#include "ToneRig.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
// Every test here runs at 48 kHz, so half a second is 24000 samples and Nyquist is 24 kHz.
constexpr double rate = 48000.0;

struct Harmonics
{
    // Power ratio: the squared amplitudes of the harmonics are summed and compared with the
    // squared fundamental using 10·log10.
    double distortionDb; // harmonics 2..20 against the fundamental
    double secondDb;     // the second harmonic against the fundamental
};

// The tone runs on one second of a 0.25-amplitude sine, and only the last half second is measured,
// ending 100 samples before the end.
Harmonics harmonicsOf (SaturationCharacter character, float driveDb, double f0 = 1000.0)
{
    ToneSettings settings;
    settings.driveDb = driveDb;
    settings.character = character;
    const auto out = runTone (settings, rate, sine (rate, 1.0, f0, 0.25f));
    // from = 48000 − 24000 − 100 = 23900, so the window skips the first half second while the
    // saturator settles.
    const int count = int (rate / 2), from = int (out.size()) - count - 100;
    const double fundamental = amplitudeAt (out, from, count, f0, rate);
    double power = 0.0;
    // With the default 1 kHz all nineteen harmonics from 2 to 20 lie below 24 kHz. A higher f0
    // drops those at or above Nyquist.
    for (int k = 2; k <= 20 && k * f0 < rate / 2; ++k)
        power += std::pow (amplitudeAt (out, from, count, k * f0, rate), 2.0);
    // The tiny added constants keep log10 finite when the output holds no harmonics at all.
    return {10.0 * std::log10 (power / (fundamental * fundamental) + 1.0e-30),
            20.0 * std::log10 (amplitudeAt (out, from, count, 2.0 * f0, rate) / fundamental + 1.0e-15)};
}

const SaturationCharacter characters[] = {SaturationCharacter::soft, SaturationCharacter::tube,
                                          SaturationCharacter::hard};

// The test-name lambda indexes this array by the enum's integer value, so its order must follow
// those values.
const char* const characterNames[] = {"soft", "tube", "hard"};

class Saturation : public testing::TestWithParam<SaturationCharacter>
{
};
} // namespace

TEST_P (Saturation, MoreDriveMakesMoreHarmonics)
{
    // This placeholder is overwritten at drive 0 before any comparison reads it.
    double previous = -1000.0;
    for (float drive : {0.0f, 6.0f, 12.0f, 24.0f, 36.0f})
    {
        const double distortion = harmonicsOf (GetParam(), drive).distortionDb;
        // At 0 dB the harmonics must stay below −100 dB. Each later drive must beat the one before
        // by more than 2 dB, for example 12 dB over 6 dB.
        if (drive == 0.0f)
            EXPECT_LT (distortion, -100.0) << "no drive, no colour";
        else
            EXPECT_GT (distortion, previous + 2.0) << drive << " dB";
        previous = distortion;
    }
    // previous now holds the 36 dB result.
    EXPECT_GT (previous, -15.0) << "full drive is heard";
}

TEST_P (Saturation, KeepsTheVoiceAtItsLevelAsDriveRises)
{
    // The same check runs at two input peaks that are far apart.
    for (float peak : {0.5f, 0.03f})
    {
        const auto in = vowel (rate, 1.5, 120.0, adultVowel(), peak);
        // The window runs from 0.7 s for 0.8 s, which is samples 33600 to 72000 and ends exactly
        // at the 1.5 s end. runTone keeps the length and aligns the output, so the same span is
        // compared.
        const int from = int (0.7 * rate), count = int (0.8 * rate);
        const double inRms = rmsOf (in.data() + from, count);
        for (float drive : {6.0f, 12.0f, 24.0f, 36.0f})
        {
            ToneSettings settings;
            settings.driveDb = drive;
            settings.character = GetParam();
            const auto out = runTone (settings, rate, in);
            EXPECT_NEAR (20.0 * std::log10 (rmsOf (out.data() + from, count) / inRms), 0.0, 3.0)
                << "peak " << peak << ", drive " << drive;
            EXPECT_LE (peakOf (out), 1.0);
        }
    }
}

TEST_P (Saturation, AliasesFarLessThanShapingAtTheBaseRate)
{
    // A high tone driven hard: its upper harmonics lie above Nyquist and would fold back into the
    // band between the harmonics. Everything in the output that is not a harmonic is aliasing.
    constexpr double f0 = 4700.0;
    constexpr float driveDb = 24.0f;
    const auto in = sine (rate, 1.0, f0, 0.5f);
    ToneSettings settings;
    settings.driveDb = driveDb;
    settings.character = GetParam();
    const auto out = runTone (settings, rate, in);

    // Total power is the RMS squared, and each harmonic contributes amplitude²/2. At 4700 Hz that
    // is harmonics 1 to 5, because the 6th would be 28200 Hz. Whatever is left over, floored at
    // −120 dB, is counted as aliasing.
    const auto aliasingDb = [&] (const std::vector<float>& signal)
    {
        const int count = int (rate / 2), from = int (signal.size()) - count - 100;
        const double total = std::pow (rmsOf (signal.data() + from, count), 2.0);
        double harmonic = 0.0;
        for (int k = 1; k * f0 < rate / 2; ++k)
            harmonic += std::pow (amplitudeAt (signal, from, count, k * f0, rate), 2.0) / 2.0;
        return 10.0 * std::log10 (std::max (total - harmonic, 1.0e-12 * total) / total);
    };

    // The reference applies the same curve and drive sample by sample at the base rate.
    std::vector<float> naive (in.size());
    // 24 dB gives 10^1.2 ≈ 15.85 as a linear gain.
    const float drive = std::pow (10.0f, driveDb / 20.0f);
    for (size_t n = 0; n < in.size(); ++n)
        naive[n] = Saturator::shape (GetParam(), drive * in[n]);

    const double ours = aliasingDb (out);
    EXPECT_LT (ours, -50.0);
    // The output must stay under an absolute limit and also sit at least 15 dB below the
    // reference.
    EXPECT_LT (ours, aliasingDb (naive) - 15.0);
}

INSTANTIATE_TEST_SUITE_P (Characters, Saturation, testing::ValuesIn (characters),
                          [] (const auto& info) { return std::string (characterNames[int (info.param)]); });

TEST (Saturation, TubeAddsEvenHarmonicsTheSymmetricCurvesDoNot)
{
    // A symmetric curve yields only odd harmonics, so the second harmonic separates tube from soft
    // and hard.
    EXPECT_GT (harmonicsOf (SaturationCharacter::tube, 12.0f).secondDb, -30.0);
    EXPECT_LT (harmonicsOf (SaturationCharacter::soft, 12.0f).secondDb, -80.0);
    EXPECT_LT (harmonicsOf (SaturationCharacter::hard, 12.0f).secondDb, -80.0);
}

TEST (Saturation, DelayIsTheSameClearOrDriven)
{
    VoiceTone probe;
    // This instance only supplies the reported latency.
    const int latency = probe.prepare (rate);
    EXPECT_EQ (latency, Saturator::latency);
    for (float drive : {0.0f, 3.0f, 24.0f})
    {
        // A click small enough to stay in the curve's straight part comes out where the latency
        // says, whatever the drive.
        ToneSettings settings;
        settings.driveDb = drive;
        VoiceTone tone;
        tone.prepare (rate);
        tone.setSettings (settings);
        std::vector<float> signal (4096, 0.0f);
        // The click at sample 2000 is processed in place as one block with no realignment. The
        // index of the largest absolute value, minus 2000, must equal the latency.
        signal[2000] = 0.001f;
        float* channel[] = {signal.data()};
        tone.process (channel, 1, int (signal.size()));
        const auto peak = std::max_element (signal.begin(), signal.end(),
                                            [] (float a, float b) { return std::abs (a) < std::abs (b); });
        EXPECT_EQ (int (peak - signal.begin()) - 2000, latency) << drive << " dB";
    }
}
