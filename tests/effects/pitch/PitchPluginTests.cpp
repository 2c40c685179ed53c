// VT Pitch as an effect graph sees it: the suite every voice effect passes, and what is VT Pitch's
// own: the delay it reports heard at full and half mix, voices shifted at every rate and block
// size, formants kept or moved, settings changed while it plays, levels kept and its editor.
#include "EffectPluginSuite.h"
#include "PitchParameters.h"
#include "PluginHost.h"
#include "PrivateDisplay.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace vel;
using namespace vel::plugintest;
using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
const std::array<float, numPitchParameters> someValues{-5.0f, 30.0f, 2.5f, 0.0f, 70.0f};

double largestStep (const std::vector<float>& signal, size_t from = 1)
{
    double step = 0.0;
    for (size_t n = std::max<size_t> (1, from); n < signal.size(); ++n)
        step = std::max (step, double (std::abs (signal[n] - signal[n - 1])));
    return step;
}
} // namespace

INSTANTIATE_TEST_SUITE_P (Pitch, EffectPlugin,
                          testing::Values (EffectPluginCase{&pitchEffect, {someValues.begin(), someValues.end()}}), effectCaseName);

class PitchRates : public testing::TestWithParam<double>
{
};

// With no shift the output is the input delayed by what the plug-in reports, at full and half mix.
TEST_P (PitchRates, ReportsTheDelayTheSignalShows)
{
    const double rate = GetParam();
    auto plugin = loadEffect (pitchEffect, rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = reportedLatency (*plugin);
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, int (0.015 * rate));

    for (float mix : {100.0f, 50.0f})
    {
        setPlainValue (*plugin, pitchMix, mix);
        plugin->reset();
        const auto voice = vowel (rate, 0.5, 170.0, adultVowel());
        std::vector<std::vector<float>> channels{voice, voice};
        processInBlocks (*plugin, channels, 512);
        double worst = 0.0;
        for (size_t n = size_t (0.1 * rate); n < voice.size(); ++n)
            worst = std::max (worst, double (std::abs (channels[0][n] - voice[n - size_t (latency)])));
        EXPECT_LT (worst, 1.0e-4) << "mix " << mix;
    }
}

INSTANTIATE_TEST_SUITE_P (HostRates, PitchRates, testing::Values (44100.0, 48000.0, 96000.0));

struct BlockCase
{
    double rate;
    int blockSize;
};

class PitchBlocks : public testing::TestWithParam<BlockCase>
{
};

// A fifth down with 30 cents more, in both channels, whatever the host's rate and block size.
TEST_P (PitchBlocks, ShiftsAtEveryRateAndBlockSize)
{
    const auto [rate, blockSize] = GetParam();
    auto plugin = loadEffect (pitchEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    setPlainValue (*plugin, pitchSemitones, -7.0f);
    setPlainValue (*plugin, pitchFine, 30.0f);
    const auto voice = vowel (rate, 0.8, 240.0, adultVowel());
    std::vector<std::vector<float>> channels{voice, voice};
    processInBlocks (*plugin, channels, blockSize);
    const double expected = 240.0 * std::exp2 (-6.7 / 12.0);
    for (const auto& channel : channels)
    {
        const double measured = fundamentalHz (channel.data() + int (0.3 * rate), int (0.4 * rate), rate, 60.0, 1000.0);
        EXPECT_NEAR (centsBetween (measured, expected), 0.0, 10.0);
    }
}

INSTANTIATE_TEST_SUITE_P (
    Hosts, PitchBlocks,
    testing::Values (BlockCase{44100.0, 1}, BlockCase{48000.0, 37}, BlockCase{96000.0, 333}, BlockCase{48000.0, 4096}),
    [] (const auto& info)
    { return std::to_string (int (info.param.rate)) + "Hz_" + std::to_string (info.param.blockSize); });

TEST (PitchPlugin, KeepFormantsOffMovesThemWithThePitch)
{
    // Up an octave with formants kept sounds like the same mouth; with them not kept, the envelope
    // around the first formant drops away as it moves up.
    constexpr double rate = 48000.0;
    const auto voice = vowel (rate, 0.8, 120.0, adultVowel());
    auto levelsAt = [&] (bool keep)
    {
        auto plugin = loadEffect (pitchEffect, rate, 512);
        setPlainValue (*plugin, pitchSemitones, 12.0f);
        setPlainValue (*plugin, pitchKeepFormants, keep ? 1.0f : 0.0f);
        std::vector<std::vector<float>> channels{voice, voice};
        processInBlocks (*plugin, channels, 512);
        const int frame = int (0.01 * rate);
        double lowDb = 0.0, highDb = 0.0;
        int frames = 0;
        for (int start = int (0.3 * rate); start + frame <= int (0.7 * rate); start += frame, ++frames)
        {
            const auto db = envelopeDb (channels[0].data() + start, frame, rate, {700.0, 1400.0}, 200.0);
            lowDb += db[0];
            highDb += db[1];
        }
        return (lowDb - highDb) / frames;
    };
    const double kept = levelsAt (true), moved = levelsAt (false);
    // About 6 dB apart as built; a switch that did nothing would leave them equal.
    EXPECT_GT (kept - moved, 3.0) << "700 Hz over 1400 Hz: kept " << kept << " dB, moved " << moved << " dB";
}

// Knobs turned while a voice plays: the output's largest sample-to-sample step stays of the order
// of the input's (a click would be a step near the signal's peak).
TEST (PitchPlugin, SettingChangesWhilePlayingDoNotClick)
{
    const double rate = 48000.0;
    const int blockSize = 128;
    auto plugin = loadEffect (pitchEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    const auto voice = vowel (rate, 2.0, 160.0, adultVowel());
    std::vector<std::vector<float>> channels{voice, voice};

    const std::array<std::pair<int, float>, 7> moves{{{pitchSemitones, 12.0f},
                                                      {pitchFormant, -6.0f},
                                                      {pitchMix, 40.0f},
                                                      {pitchKeepFormants, 0.0f},
                                                      {pitchSemitones, -9.0f},
                                                      {pitchFine, 80.0f},
                                                      {pitchMix, 100.0f}}};
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, blockIndex = 0; start + blockSize <= int (voice.size()); start += blockSize, ++blockIndex)
    {
        if (blockIndex % 100 == 50 && blockIndex / 100 < int (moves.size()))
            setPlainValue (*plugin, moves[size_t (blockIndex / 100)].first, moves[size_t (blockIndex / 100)].second);
        for (int ch = 0; ch < 2; ++ch)
            buffer.copyFrom (ch, 0, channels[size_t (ch)].data() + start, blockSize);
        plugin->processBlock (buffer, midi);
        for (int ch = 0; ch < 2; ++ch)
            std::copy_n (buffer.getReadPointer (ch), blockSize, channels[size_t (ch)].data() + start);
    }
    EXPECT_LT (largestStep (channels[0]), 1.5 * largestStep (voice));
}

TEST (PitchPlugin, LoudVoicesDoNotClipAndQuietOnesDoNotVanish)
{
    constexpr double rate = 48000.0;
    struct Setting
    {
        float semitones, formant, keep;
    };
    for (const auto& setting :
         {Setting{12, 0, 1}, Setting{-12, 0, 1}, Setting{7, 4, 1}, Setting{-5, -5, 0}, Setting{0, 6, 1}})
        for (float peak : {0.99f, 0.01f})
        {
            auto plugin = loadEffect (pitchEffect, rate, 512);
            ASSERT_NE (plugin, nullptr);
            setPlainValue (*plugin, pitchSemitones, setting.semitones);
            setPlainValue (*plugin, pitchFormant, setting.formant);
            setPlainValue (*plugin, pitchKeepFormants, setting.keep);
            const auto voice = vowel (rate, 0.8, 150.0, adultVowel(), peak);
            std::vector<std::vector<float>> channels{voice, voice};
            processInBlocks (*plugin, channels, 512);
            const int from = int (0.3 * rate), length = int (0.4 * rate);
            SCOPED_TRACE (testing::Message()
                          << setting.semitones << " st, formant " << setting.formant << ", peak " << peak);
            for (float s : channels[0])
                ASSERT_TRUE (std::isfinite (s));
            EXPECT_LE (peakOf (channels[0]), 1.0);
            const double levelDb =
                20.0 * std::log10 (rmsOf (channels[0].data() + from, length) / rmsOf (voice.data() + from, length));
            EXPECT_NEAR (levelDb, 0.0, 6.0);
        }
}

TEST (PitchPlugin, OpensItsEditorWithThePitchDisplay)
{
    std::string noDisplay;
    ASSERT_TRUE (vel::testsupport::ensureDisplay (noDisplay)) << noDisplay;

    auto plugin = loadEffect (pitchEffect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GE (editor->getHeight(), 200);
}
