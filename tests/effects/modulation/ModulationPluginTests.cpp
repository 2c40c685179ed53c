// VT Modulation as a host sees it: the suite every voice effect passes, and what is VT Modulation's
// own: the sound its signal path makes in every mode at every rate, block size and layout, as late
// as it reports, and controls swept and the mode switched while it plays.
#include "EffectPluginSuite.h"
#include "ModulationParameters.h"
#include "PluginHost.h"
#include "SpaceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace vel::effects::test
{
namespace
{
using namespace modulationParameter;

std::vector<float> defaults()
{
    std::vector<float> v;
    for (const auto& spec : modulationParameters)
        v.push_back (spec.defaultValue);
    return v;
}

std::vector<float> withMode (ModulationMode m, float mixPercent)
{
    auto v = defaults();
    v[mode] = float (int (m));
    v[mix] = mixPercent;
    return v;
}

void applyValues (juce::AudioPluginInstance& plugin, const std::vector<float>& values)
{
    for (int i = 0; i < int (values.size()); ++i)
        setPlainValue (plugin, i, values[size_t (i)]);
}

// The delay is heard at mix 0, where the voice comes through alone; levels in every mode, each
// fully wet but the chorus, which is heard against the voice.
INSTANTIATE_TEST_SUITE_P (Modulation, EffectPlugin,
                          testing::Values (EffectPluginCase{
                              &modulationEffect,
                              {1.0f, 80.0f, 450.0f, 95.0f, 2.5f, 6.0f, 3.0f},
                              withMode (ModulationMode::chorus, 0.0f),
                              {withMode (ModulationMode::ring, 100.0f), withMode (ModulationMode::robot, 100.0f),
                               withMode (ModulationMode::chorus, 50.0f), withMode (ModulationMode::vibrato, 100.0f)},
                              -8.0}), effectCaseName);

struct RunCase
{
    double sampleRate;
    int blockSize;
    int channels;
    ModulationMode mode;
};

class ModulationPluginRuns : public testing::TestWithParam<RunCase>
{
};

// The mode's latency reported and heard (at mix 0 the voice comes through alone, that late), and
// the sound is the signal path's own at every rate and block size.
TEST_P (ModulationPluginRuns, SoundsAsTheSignalPathAsLateAsItReports)
{
    const auto [rate, blockSize, numChannels, effectMode] = GetParam();
    auto plugin = loadEffect (modulationEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    if (numChannels == 1)
    {
        plugin->releaseResources();
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (plugin->setBusesLayout (mono));
    }
    const auto values = withMode (effectMode, 70.0f);
    applyValues (*plugin, values);
    // Prepared anew, the plug-in starts at these settings rather than gliding to them.
    plugin->releaseResources();
    plugin->prepareToPlay (rate, blockSize);
    const int latency = reportedLatency (*plugin);
    EXPECT_EQ (latency, ModulationEngine::latencySamples (effectMode, rate));

    const auto voice = vowel (rate, 1.0, 150.0, adultVowel(), 0.5f);
    std::vector<std::vector<float>> hosted (size_t (numChannels), voice);
    plugintest::processInBlocks (*plugin, hosted, blockSize);

    ModulationEngine engine;
    engine.prepare (rate, blockSize);
    // The plug-in's own values: the host's normalised values round the table's plain ones.
    engine.setSettings (modulationSettingsFrom (heldValues (*plugin, modulationEffect)));
    std::vector<std::vector<float>> direct (size_t (numChannels), voice);
    for (int start = 0; start < int (voice.size()); start += blockSize)
    {
        float* pointers[2] = {direct[0].data() + start, numChannels > 1 ? direct[1].data() + start : nullptr};
        engine.process (pointers, numChannels, std::min (blockSize, int (voice.size()) - start));
    }
    for (int c = 0; c < numChannels; ++c)
        for (size_t n = 0; n < voice.size(); ++n)
            ASSERT_NEAR (hosted[size_t (c)][n], direct[size_t (c)][n], 1e-5f) << "channel " << c << ", sample " << n;

    setPlainValue (*plugin, mix, 0.0f);
    std::vector<std::vector<float>> impulse (size_t (numChannels), std::vector<float> (size_t (0.2 * rate), 0.0f));
    const size_t at = size_t (0.1 * rate); // past the 30 ms glide of the mix
    for (auto& channel : impulse)
        channel[at] = 1.0f;
    plugintest::processInBlocks (*plugin, impulse, blockSize);
    const auto heardAt = at + size_t (latency);
    for (const auto& channel : impulse)
    {
        EXPECT_FLOAT_EQ (channel[heardAt], 1.0f);
        EXPECT_EQ (peakOf (channel, int (heardAt) + 1), 0.0);
        // Before it, nothing once the mix has glided to 0 and the voice's last sample left the delay.
        const auto quietFrom = std::max (latency, int (0.05 * rate));
        EXPECT_TRUE (std::all_of (channel.begin() + quietFrom, channel.begin() + ptrdiff_t (heardAt),
                                  [] (float x) { return x == 0.0f; }));
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, ModulationPluginRuns,
                          testing::Values (RunCase{44100.0, 1, 2, ModulationMode::chorus},
                                           RunCase{48000.0, 37, 2, ModulationMode::robot},
                                           RunCase{96000.0, 333, 2, ModulationMode::ring},
                                           RunCase{48000.0, 4096, 2, ModulationMode::vibrato},
                                           RunCase{44100.0, 333, 1, ModulationMode::robot}));

TEST (ModulationPlugin, MovingControlsWhilePlayingDoesNotClick)
{
    const double rate = 48000.0;
    const int blockSize = 128;
    auto run = [&] (const std::vector<float>& values, bool sweep)
    {
        auto plugin = loadEffect (modulationEffect, rate, blockSize);
        applyValues (*plugin, values);
        const auto tone = steadyTone (rate, 2.0, 330.0, 0.5f);
        std::vector<std::vector<float>> out (2, tone);
        const int total = int (tone.size());
        for (int start = 0; start < total; start += blockSize)
        {
            if (sweep)
            {
                const double p = double (start) / total;
                setPlainValue (*plugin, carrier, float (100.0 + 700.0 * p));
                setPlainValue (*plugin, mix, float (100.0 - 60.0 * p));
                setPlainValue (*plugin, mode, p < 0.6 ? 0.0f : 2.0f);
            }
            std::vector<std::vector<float>> block (2);
            for (int c = 0; c < 2; ++c)
                block[size_t (c)].assign (out[size_t (c)].begin() + start,
                                          out[size_t (c)].begin() + std::min (total, start + blockSize));
            plugintest::processInBlocks (*plugin, block, blockSize);
            for (int c = 0; c < 2; ++c)
                std::copy (block[size_t (c)].begin(), block[size_t (c)].end(), out[size_t (c)].begin() + start);
        }
        return roughness (out[0]);
    };
    // Against the effect held where the sweep is sharpest: ring at the highest carrier it reaches
    // before the switch (the highest sideband), and the chorus it ends on.
    auto start = withMode (ModulationMode::ring, 100.0f);
    start[carrier] = 100.0f;
    auto highest = start;
    highest[carrier] = 520.0f;
    auto end = withMode (ModulationMode::chorus, 40.0f);
    const double held = std::max (run (highest, false), run (end, false));
    EXPECT_LT (run (start, true), 1.5 * held);
}
} // namespace
} // namespace vel::effects::test
