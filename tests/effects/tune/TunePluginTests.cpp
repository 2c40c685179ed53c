// VT Tune as an effect graph sees it: the suite every voice effect passes, and what is VT Tune's
// own: the delay it reports heard on noise, voices corrected at every rate and block size, the
// musical settings changed while it plays, levels kept and the note display in its editor.
#include "EffectPluginSuite.h"
#include "MusicalScale.h"
#include "PluginHost.h"
#include "PrivateDisplay.h"
#include "TuneParameters.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace vel;
using namespace vel::plugintest;
using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
const std::array<float, numTuneParameters> someValues{9.0f, 4.0f, 120.0f, 65.0f, -5.0f};

double pitchOf (const std::vector<float>& signal, int start, int length, double rate)
{
    const double hz = fundamentalHz (signal.data() + start, length, rate, 80.0, 1100.0);
    return hz > 0.0 ? pitchOfFrequency (float (hz)) : 0.0;
}
} // namespace

// At amount 0 the voice comes through uncorrected, only delayed.
INSTANTIATE_TEST_SUITE_P (Tune, EffectPlugin,
                          testing::Values (EffectPluginCase{
                              &tuneEffect, {someValues.begin(), someValues.end()}, {0.0f, 0.0f, 40.0f, 0.0f, 0.0f}}), effectCaseName);

class TuneRates : public testing::TestWithParam<double>
{
};

// At ratio 1 (amount 0) the output is the input delayed by what the plug-in reports. Noise has no
// period, so its cross-correlation has one clear peak.
TEST_P (TuneRates, ReportsTheDelayTheSignalShows)
{
    const double rate = GetParam();
    auto plugin = loadEffect (tuneEffect, rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = reportedLatency (*plugin);
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, int (0.05 * rate));
    setPlainValue (*plugin, tuneAmount, 0.0f);

    std::vector<std::vector<float>> channels (2, std::vector<float> (size_t (0.5 * rate)));
    std::mt19937 rng (3);
    std::normal_distribution<float> noise (0.0f, 0.1f);
    for (auto& s : channels[0])
        s = noise (rng);
    const auto input = channels[0];
    processInBlocks (*plugin, channels, 512);

    int best = 0;
    double bestScore = -1.0;
    const int from = int (0.1 * rate), length = int (0.25 * rate);
    for (int lag = 0; lag < int (0.1 * rate); ++lag)
    {
        double r = 0.0;
        for (int n = from; n < from + length; ++n)
            r += double (input[size_t (n)]) * channels[0][size_t (n + lag)];
        if (r > bestScore)
        {
            bestScore = r;
            best = lag;
        }
    }
    EXPECT_NEAR (best, latency, 1);
}

INSTANTIATE_TEST_SUITE_P (HostRates, TuneRates, testing::Values (44100.0, 48000.0, 96000.0));

struct BlockCase
{
    double rate;
    int blockSize;
};

class TuneBlocks : public testing::TestWithParam<BlockCase>
{
};

// A voice 40 cents sharp of A4 comes out on A4 in both channels, whatever the host's rate and
// block size.
TEST_P (TuneBlocks, CorrectsAtEveryRateAndBlockSize)
{
    const auto [rate, blockSize] = GetParam();
    auto plugin = loadEffect (tuneEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    const int latency = reportedLatency (*plugin);
    setPlainValue (*plugin, tuneSpeed, 0.0f);
    const auto voice = vowel (rate, 0.8, frequencyOfPitch (69.4f), adultVowel());
    std::vector<std::vector<float>> channels{voice, voice};
    processInBlocks (*plugin, channels, blockSize);
    const int window = int (0.04 * rate);
    for (int start = int (0.3 * rate) + latency; start + window <= int (voice.size()); start += window)
        for (const auto& channel : channels)
            EXPECT_NEAR (pitchOf (channel, start, window, rate), 69.0, 0.1) << "at " << start;
}

INSTANTIATE_TEST_SUITE_P (
    Hosts, TuneBlocks,
    testing::Values (BlockCase{44100.0, 1}, BlockCase{48000.0, 37}, BlockCase{96000.0, 333}, BlockCase{48000.0, 4096}),
    [] (const auto& info)
    { return std::to_string (int (info.param.rate)) + "Hz_" + std::to_string (info.param.blockSize); });

// Knobs turned while a voice plays: the output's largest sample-to-sample step stays of the order
// of the input's (a click would be a step near the signal's peak).
TEST (TunePlugin, SettingChangesWhilePlayingDoNotClick)
{
    const double rate = 48000.0;
    const int blockSize = 128;
    auto plugin = loadEffect (tuneEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    setPlainValue (*plugin, tuneSpeed, 0.0f);
    const auto voice = vowel (rate, 2.0, frequencyOfPitch (62.4f), adultVowel());
    double inputStep = 0.0;
    for (size_t n = 1; n < voice.size(); ++n)
        inputStep = std::max (inputStep, double (std::abs (voice[n] - voice[n - 1])));

    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    double outputStep = 0.0;
    float previous = 0.0f;
    const std::array<std::pair<int, float>, 6> moves{{{tuneKey, 5.0f},
                                                      {tuneScale, 4.0f},
                                                      {tuneAmount, 30.0f},
                                                      {tuneTranspose, 7.0f},
                                                      {tuneKey, 10.0f},
                                                      {tuneAmount, 100.0f}}};
    for (int start = 0, blockIndex = 0; start + blockSize <= int (voice.size()); start += blockSize, ++blockIndex)
    {
        if (blockIndex % 100 == 50 && blockIndex / 100 < int (moves.size()))
            setPlainValue (*plugin, moves[size_t (blockIndex / 100)].first, moves[size_t (blockIndex / 100)].second);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, voice.data() + start, blockSize);
        plugin->processBlock (buffer, midi);
        for (int n = 0; n < blockSize; ++n)
        {
            const float y = buffer.getSample (0, n);
            if (start + n > 0)
                outputStep = std::max (outputStep, double (std::abs (y - previous)));
            previous = y;
        }
    }
    // A fifth up doubles nothing but shortens the waveform by 1.5: allow twice the input's step.
    EXPECT_LT (outputStep, 2.0 * inputStep);
}

class TuneLevels : public testing::TestWithParam<float>
{
};

TEST_P (TuneLevels, LoudAndQuietVoicesNeitherClipNorVanish)
{
    const double rate = 48000.0;
    auto plugin = loadEffect (tuneEffect, rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = reportedLatency (*plugin);
    setPlainValue (*plugin, tuneSpeed, 0.0f);
    const auto voice = vowel (rate, 1.0, frequencyOfPitch (57.6f), adultVowel(), GetParam());
    std::vector<std::vector<float>> channels{voice, voice};
    processInBlocks (*plugin, channels, 512);
    for (float s : channels[0])
        ASSERT_TRUE (std::isfinite (s) && std::abs (s) <= 1.0f) << s;
    const int from = int (0.2 * rate);
    const int count = int (voice.size()) - from - latency;
    const double gainDb =
        20.0 * std::log10 (rmsOf (channels[0].data() + from + latency, count) / rmsOf (voice.data() + from, count));
    EXPECT_NEAR (gainDb, 0.0, 3.0);
}

INSTANTIATE_TEST_SUITE_P (Peaks, TuneLevels, testing::Values (0.99f, 0.01f));

TEST (TunePlugin, OpensItsEditorWithTheNoteDisplay)
{
    std::string noDisplay;
    ASSERT_TRUE (vel::testsupport::ensureDisplay (noDisplay)) << noDisplay;

    auto plugin = loadEffect (tuneEffect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GE (editor->getHeight(), 300);
}
