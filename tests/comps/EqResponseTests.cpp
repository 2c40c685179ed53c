// VT-MP as a listener meets it: the response at the band centres follows the sliders, flat is
// transparent, moving a slider while music plays does not click, and the host's block size does
// not matter.
#include "EqSignals.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

using namespace vel;
using namespace vel::plugintest;

namespace
{
juce::File eqBundle()
{
    return pluginBundle ("comps", "EQ2");
}

// A named set of fifteen slider gains; the name prefixes every failure raised for it.
struct Setting
{
    const char* name;
    eq::BandGains gainsDb;
};

// Eight hand-made settings plus six random ones, all within ±12 dB; the generator is seeded with
// 5, so the random settings, and any failure they cause, are the same on every run.
std::vector<Setting> settingsWithinTwelveDb()
{
    std::vector<Setting> settings{
        {"all +12", {12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12, 12}},
        {"all -12", {-12, -12, -12, -12, -12, -12, -12, -12, -12, -12, -12, -12, -12, -12, -12}},
        {"alternating", {12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12, -12, 12}},
        {"14K up, 16K down", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 12, -12}},
        {"14K down, 16K up", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -12, 12}},
        {"one band", {0, 0, 0, 0, 0, 0, 0, 12, 0, 0, 0, 0, 0, 0, 0}},
        {"bass shelf", {12, 12, 10, 8, 5, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"smile", {8, 6, 4, 1, -2, -4, -5, -5, -4, -2, 1, 4, 6, 8, 9}},
    };
    std::mt19937 rng (5);
    // uniform_real_distribution yields values in [-12, 12), so no random gain goes past +12 dB.
    std::uniform_real_distribution<double> uniform (-12.0, 12.0);
    static const char* randomNames[] = {"random 1", "random 2", "random 3", "random 4", "random 5", "random 6"};
    for (const char* name : randomNames)
    {
        Setting s{name, {}};
        for (auto& g : s.gainsDb)
            g = uniform (rng);
        settings.push_back (s);
    }
    return settings;
}

// Parameterised on the sample rate. worstErrorDb is shared by every test and rate in the suite and
// printed once when the suite ends; it only reports, while the 1 dB checks decide pass or fail.
class EqResponse : public testing::TestWithParam<double>
{
public:
    static void TearDownTestSuite()
    {
        std::printf ("[ VT-MP    ] worst band-centre error within +-12 dB: %.3f dB\n", worstErrorDb);
    }

    static inline double worstErrorDb = 0.0;
};
} // namespace

TEST_P (EqResponse, BandCentresFollowTheSliders)
{
    const double rate = GetParam();
    for (const auto& setting : settingsWithinTwelveDb())
    {
        // A fresh instance per setting keeps filter state left by the previous setting out of the
        // measurement.
        auto plugin = loadPlugin (eqBundle(), rate, 512);
        ASSERT_NE (plugin, nullptr);
        setSliders (*plugin, setting.gainsDb);
        const auto response = impulseResponse (*plugin, rate, 1.0);

        for (int band = 0; band < eq::numBands; ++band)
        {
            const double measured = magnitudeDb (response[0], eq::bandCentresHz[size_t (band)], rate);
            const double error = measured - setting.gainsDb[size_t (band)];
            worstErrorDb = std::max (worstErrorDb, std::abs (error));
            // Each band centre must land within 1 dB of its slider.
            EXPECT_NEAR (measured, setting.gainsDb[size_t (band)], 1.0)
                << setting.name << ", band " << eq::bandLabels[size_t (band)] << " at " << rate << " Hz";
        }
        // Compared exactly: the two channels must carry identical samples, not merely close ones.
        EXPECT_EQ (response[0], response[1]) << setting.name << ": both channels get the same curve";
    }
}

TEST_P (EqResponse, ExtremeSettingsStayStableAndFinite)
{
    const double rate = GetParam();
    // Both ends of the ±24 dB range, alternating and uniform; these go beyond the ±12 dB held to 1
    // dB above, so only stability and decay are checked.
    const eq::BandGains extremes[] = {
        {24, -24, 24, -24, 24, -24, 24, -24, 24, -24, 24, -24, 24, -24, 24},
        {24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24, 24},
        {-24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24, -24},
    };
    for (const auto& gains : extremes)
    {
        auto plugin = loadPlugin (eqBundle(), rate, 512);
        ASSERT_NE (plugin, nullptr);
        setSliders (*plugin, gains);
        const auto response = impulseResponse (*plugin, rate, 1.0);
        // The last 1000 samples of the one-second response, about 21 ms at 48 kHz, where the
        // response must have died away.
        const auto tail = response[0].end() - 1000;
        for (auto it = response[0].begin(); it != response[0].end(); ++it)
            ASSERT_TRUE (std::isfinite (*it));
        for (auto it = tail; it != response[0].end(); ++it)
            EXPECT_LT (std::abs (*it), 1.0e-4f) << "the response has died away after a second";
    }
}

TEST_P (EqResponse, FlatPassesTheSignalUnchanged)
{
    const double rate = GetParam();
    auto plugin = loadPlugin (eqBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);

    // One second of noise at the test's rate, seed 11; the same noise feeds both channels.
    const auto noise = whiteNoise (int (rate), 11);
    std::vector<std::vector<float>> signal{noise, noise};
    processInBlocks (*plugin, signal, 512);
    // Flat must be transparent within 1e-6 on every sample, not merely at the band centres.
    for (size_t n = 0; n < noise.size(); ++n)
        ASSERT_NEAR (signal[0][n], noise[n], 1.0e-6f) << "sample " << n;

    // Back to flat after a boost: once the filters have rung out the signal is untouched again.
    eq::BandGains boost{};
    // 9 dB boosts at both ends and in the middle of the band list.
    boost[0] = boost[7] = boost[14] = 9.0;
    setSliders (*plugin, boost);
    processInBlocks (*plugin, signal, 512);
    setSliders (*plugin, {});
    // settle is processed and then discarded; its only job is to carry the filters past the return
    // to flat.
    std::vector<std::vector<float>> settle{noise, noise};
    processInBlocks (*plugin, settle, 512);
    signal = {noise, noise};
    processInBlocks (*plugin, signal, 512);
    // This check reads channel 1, so together with the first check both channels are covered.
    for (size_t n = 0; n < noise.size(); ++n)
        ASSERT_NEAR (signal[1][n], noise[n], 1.0e-6f) << "sample " << n;
}

INSTANTIATE_TEST_SUITE_P (Rates, EqResponse, testing::Values (44100.0, 48000.0, 96000.0));

namespace
{
// One slider move: the rate and host block size, a test tone, the bands that move and the gain
// they move from and to; bands not listed stay at 0 dB.
struct SliderMove
{
    double rate;
    int blockSize;
    double toneHz;
    std::vector<int> bands;
    double fromDb;
    double toDb;
};

// GoogleTest prints parameters through PrintTo, so a failure names the move instead of dumping its
// bytes.
void PrintTo (const SliderMove& move, std::ostream* os)
{
    *os << move.rate << " Hz, block " << move.blockSize << ", tone " << move.toneHz << " Hz, " << move.fromDb
        << " to " << move.toDb << " dB on " << move.bands.size() << " bands";
}

class EqSliderMove : public testing::TestWithParam<SliderMove>
{
};
} // namespace

TEST_P (EqSliderMove, DoesNotClick)
{
    const auto& move = GetParam();
    auto plugin = loadPlugin (eqBundle(), move.rate, move.blockSize);
    ASSERT_NE (plugin, nullptr);

    eq::BandGains from{}, to{};
    for (int band : move.bands)
    {
        from[size_t (band)] = move.fromDb;
        to[size_t (band)] = move.toDb;
    }
    setSliders (*plugin, from);
    // 0.3 s in samples, e.g. 14400 at 48 kHz; it is the length of the warm-up and of the tone
    // before the move, and the unit the windows below are measured in.
    const auto settled = size_t (0.3 * move.rate);
    std::vector<std::vector<float>> warmUp (2, std::vector<float> (settled));
    // Silence first lets the from setting settle before the tone starts.
    processInBlocks (*plugin, warmUp, move.blockSize);

    // Three stretches of tone at 0.1 amplitude, one before the move and two after it, cut from one
    // sine so the tone itself is continuous across the move.
    const auto tone = sine (int (settled * 3), move.toneHz, move.rate, 0.1f);
    std::vector<std::vector<float>> before{std::vector<float> (tone.begin(), tone.begin() + long (settled)),
                                           std::vector<float> (tone.begin(), tone.begin() + long (settled))};
    processInBlocks (*plugin, before, move.blockSize);
    // The move falls between two processing calls, at sample settled of the joined output.
    setSliders (*plugin, to);
    std::vector<std::vector<float>> after{std::vector<float> (tone.begin() + long (settled), tone.end()),
                                          std::vector<float> (tone.begin() + long (settled), tone.end())};
    processInBlocks (*plugin, after, move.blockSize);

    // Only channel 0 is measured.
    std::vector<float> output = before[0];
    output.insert (output.end(), after[0].begin(), after[0].end());

    // A smooth tone of slowly changing level has a second difference no larger than in its
    // loudest steady stretch; a step in gain or coefficients adds a spike far above that.
    const float steady = std::max (largestSecondDifference (output, settled / 2, settled),
                                   largestSecondDifference (output, output.size() - settled, output.size()));
    // The window starts four samples before the move and runs half a settling length past it,
    // covering the step and the start of any smoothing.
    const float transition = largestSecondDifference (output, settled - 4, settled + settled / 2);
    // 30 % headroom over steady, plus an absolute 1e-5 that matters when steady itself is tiny.
    EXPECT_LE (transition, 1.3f * steady + 1.0e-5f) << "tone " << move.toneHz << " Hz, block " << move.blockSize;
}

// Block sizes of 1, 37 and 333 put the move and parameter updates at odd sample positions, and
// 4096 is the largest; the 0 to -24 dB case pulls six top bands to the range's limit.
INSTANTIATE_TEST_SUITE_P (Moves, EqSliderMove,
                          testing::Values (SliderMove{44100.0, 512, 1000.0, {7}, 0.0, 12.0},
                                           SliderMove{48000.0, 1, 1000.0, {7}, 12.0, -12.0},
                                           SliderMove{48000.0, 37, 200.0, {2, 3, 4, 5}, -12.0, 12.0},
                                           SliderMove{96000.0, 4096, 100.0, {0, 1, 2, 3}, 12.0, -12.0},
                                           SliderMove{96000.0, 333, 5000.0, {9, 10, 11, 12, 13, 14}, 0.0, -24.0},
                                           SliderMove{44100.0, 1024, 15000.0, {13, 14}, -12.0, 12.0}));

TEST (EqBlockSizes, AnyBlockSizeGivesTheSameOutput)
{
    const double rate = 48000.0;
    const eq::BandGains setting{6, -3, 9, 0, -6, 3, 12, -12, 4, 0, -4, 8, -8, 10, -10};
    // Half a second of noise, 24000 samples, seed 3.
    const auto noise = whiteNoise (int (rate / 2), 3);

    // A VST3 host never exceeds the block size it announced (JUCE's wrapper relies on it), so the
    // largest block is run with an instance prepared for it.
    auto run = [&] (int blockSize)
    {
        // Instances are prepared for at least 512 samples, so every run but the 4096 one shares
        // the reference's preparation.
        auto plugin = loadPlugin (eqBundle(), rate, std::max (blockSize, 512));
        EXPECT_NE (plugin, nullptr);
        // A lambda that returns a value cannot hold GoogleTest's ASSERT, so EXPECT records the
        // failure and the empty result then fails the size check below.
        if (plugin == nullptr)
            return std::vector<float>{};
        setSliders (*plugin, setting);
        // A tenth of a second of silence (4800 samples) lets the setting settle at the run's own
        // block size before the noise.
        std::vector<std::vector<float>> silence (2, std::vector<float> (size_t (rate / 10)));
        processInBlocks (*plugin, silence, blockSize);
        std::vector<std::vector<float>> signal{noise, noise};
        processInBlocks (*plugin, signal, blockSize);
        // Only channel 0 is compared.
        return signal[0];
    };

    // 512 is the reference; each other size must match it within 1e-5 on every sample.
    const auto reference = run (512);
    for (int blockSize : {1, 7, 64, 333, 4096})
    {
        const auto output = run (blockSize);
        ASSERT_EQ (output.size(), reference.size());
        for (size_t n = 0; n < output.size(); ++n)
            ASSERT_NEAR (output[n], reference[n], 1.0e-5f) << "block size " << blockSize << ", sample " << n;
    }
}
