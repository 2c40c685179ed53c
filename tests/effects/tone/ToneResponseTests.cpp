// VT Tone's filters measured with steady sines through the signal path: the telephone band, the
// voice EQ at its centre frequencies, the high- and low-pass corners, and a flat setting that
// passes the voice untouched.
#include "ToneRig.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
const double rates[] = {44100.0, 48000.0, 96000.0};

// What the telephone band promises: 300-3400 Hz within +-1 dB, at least 45 dB down at 150 Hz and
// below and at 6 kHz and above.
constexpr double passToleranceDb = 1.0;
constexpr double stopAttenuationDb = 45.0;

class BandLimiter : public testing::TestWithParam<double>
{
};
} // namespace

TEST_P (BandLimiter, PassesTheTelephoneBandAndStopsTheRest)
{
    const double sampleRate = GetParam();
    ToneSettings settings;
    settings.bandLimit = true;
    for (double f : {300.0, 350.0, 500.0, 1000.0, 2000.0, 3000.0, 3400.0})
        EXPECT_NEAR (sineGainDb (settings, sampleRate, f), 0.0, passToleranceDb) << f << " Hz";
    for (double f : {40.0, 100.0, 150.0, 6000.0, 6800.0, 9000.0, 15000.0, 0.45 * sampleRate})
        EXPECT_LE (sineGainDb (settings, sampleRate, f), -stopAttenuationDb) << f << " Hz";
}

INSTANTIATE_TEST_SUITE_P (Rates, BandLimiter, testing::ValuesIn (rates));

namespace
{
struct EqPoint
{
    const char* name;
    float ToneSettings::*band;
    float gainDb;
    double frequency;
    double expectedDb;
};

// Bells reach their gain at the centre; shelves half of it (in dB) at the corner and all of it
// well past the corner.
const EqPoint eqPoints[] = {
    {"presenceBoost", &ToneSettings::presenceDb, 12.0f, 4000.0, 12.0},
    {"presenceCut", &ToneSettings::presenceDb, -6.0f, 4000.0, -6.0},
    {"lowShelfCorner", &ToneSettings::lowShelfDb, 12.0f, 120.0, 6.0},
    {"lowShelfBass", &ToneSettings::lowShelfDb, 8.0f, 30.0, 8.0},
    {"lowShelfCut", &ToneSettings::lowShelfDb, -10.0f, 30.0, -10.0},
    {"airCorner", &ToneSettings::airDb, 12.0f, 10000.0, 6.0},
    {"airCutCorner", &ToneSettings::airDb, -8.0f, 10000.0, -4.0},
    {"presenceLeavesLowAlone", &ToneSettings::presenceDb, 12.0f, 200.0, 0.0},
};

class EqGain : public testing::TestWithParam<std::tuple<EqPoint, double>>
{
};
} // namespace

TEST_P (EqGain, MeetsTheSettingAtItsFrequency)
{
    const auto& [point, sampleRate] = GetParam();
    ToneSettings settings;
    settings.*point.band = point.gainDb;
    EXPECT_NEAR (sineGainDb (settings, sampleRate, point.frequency), point.expectedDb, 0.5);
}

INSTANTIATE_TEST_SUITE_P (Points, EqGain, testing::Combine (testing::ValuesIn (eqPoints), testing::ValuesIn (rates)),
                          [] (const auto& info) {
                              return std::string (std::get<0> (info.param).name) + "_" +
                                     std::to_string (int (std::get<1> (info.param)));
                          });

TEST (ToneFilters, HighAndLowPassAreThreeDbDownAtTheirCutoffAndFallTwelveDbPerOctave)
{
    for (double sampleRate : rates)
    {
        ToneSettings settings;
        settings.highPassHz = 200.0f;
        EXPECT_NEAR (sineGainDb (settings, sampleRate, 200.0), -3.0, 0.3);
        EXPECT_NEAR (sineGainDb (settings, sampleRate, 50.0), -24.0, 1.0);
        EXPECT_NEAR (sineGainDb (settings, sampleRate, 2000.0), 0.0, 0.1);

        settings = {};
        settings.lowPassHz = 3000.0f;
        EXPECT_NEAR (sineGainDb (settings, sampleRate, 3000.0), -3.0, 0.3);
        EXPECT_LE (sineGainDb (settings, sampleRate, 12000.0), -23.0);
        EXPECT_NEAR (sineGainDb (settings, sampleRate, 300.0), 0.0, 0.1);
    }
}

TEST (ToneFilters, FlatSettingPassesTheVoiceBitForBitAfterTheLatency)
{
    const auto in = vowel (48000.0, 0.5, 150.0, adultVowel(), 0.7f);
    const auto out = runTone (ToneSettings{}, 48000.0, in, 37);
    for (size_t n = 0; n + Saturator::latency < in.size(); ++n)
        ASSERT_EQ (out[n], in[n]) << n;
}
