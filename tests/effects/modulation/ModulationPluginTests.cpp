// VT Modulation as a host sees it: described, laid out and parameterised by its table, keeping or
// refusing state, sounding as its signal path does at every rate and block size, without latency,
// and smooth, unclipped and audible in use.
#include "EffectPluginChecks.h"
#include "ModulationParameters.h"
#include "SpaceMeasures.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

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
        setPlainValue (plugin, modulationEffect, i, values[size_t (i)]);
}

TEST (ModulationPlugin, IsDescribedAndTakesMonoAndStereoOnly)
{
    expectDescribedAndLaidOut (modulationEffect);
}

TEST (ModulationPlugin, ParametersAreTheTable)
{
    expectParametersMatchTable (modulationEffect);
}

TEST (ModulationPlugin, StateRoundTripsAndDamagedStateIsRefused)
{
    expectStateRoundTripAndRefusal (modulationEffect, {1.0f, 80.0f, 450.0f, 95.0f, 2.5f, 6.0f, 3.0f});
}

TEST (ModulationPlugin, OpensItsEditor)
{
    expectEditorOpens (modulationEffect);
}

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

// Latency 0 reported and heard (at mix 0 the voice comes through on the same sample), and the sound
// is the signal path's own at every rate and block size.
TEST_P (ModulationPluginRuns, SoundsAsTheSignalPathWithNoDelay)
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
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto voice = vowel (rate, 1.0, 150.0, adultVowel(), 0.5f);
    std::vector<std::vector<float>> hosted (size_t (numChannels), voice);
    processWithPlugin (*plugin, hosted, blockSize);

    ModulationEngine engine;
    engine.prepare (rate, blockSize);
    // The plug-in's own values: the host's normalised values round the table's plain ones.
    engine.setSettings (modulationSettingsFrom (plainValues (*plugin, modulationEffect)));
    std::vector<std::vector<float>> direct (size_t (numChannels), voice);
    for (int start = 0; start < int (voice.size()); start += blockSize)
    {
        float* pointers[2] = {direct[0].data() + start, numChannels > 1 ? direct[1].data() + start : nullptr};
        engine.process (pointers, numChannels, std::min (blockSize, int (voice.size()) - start));
    }
    for (int c = 0; c < numChannels; ++c)
        for (size_t n = 0; n < voice.size(); ++n)
            ASSERT_NEAR (hosted[size_t (c)][n], direct[size_t (c)][n], 1e-5f) << "channel " << c << ", sample " << n;

    setPlainValue (*plugin, modulationEffect, mix, 0.0f);
    std::vector<std::vector<float>> impulse (size_t (numChannels), std::vector<float> (size_t (0.2 * rate), 0.0f));
    const size_t at = size_t (0.1 * rate); // past the 30 ms glide of the mix
    for (auto& channel : impulse)
        channel[at] = 1.0f;
    processWithPlugin (*plugin, impulse, blockSize);
    for (const auto& channel : impulse)
    {
        EXPECT_FLOAT_EQ (channel[at], 1.0f);
        EXPECT_EQ (peakOf (channel, int (at) + 1), 0.0);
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
                setPlainValue (*plugin, modulationEffect, carrier, float (100.0 + 700.0 * p));
                setPlainValue (*plugin, modulationEffect, mix, float (100.0 - 60.0 * p));
                setPlainValue (*plugin, modulationEffect, mode, p < 0.6 ? 0.0f : 2.0f);
            }
            std::vector<std::vector<float>> block (2);
            for (int c = 0; c < 2; ++c)
                block[size_t (c)].assign (out[size_t (c)].begin() + start,
                                          out[size_t (c)].begin() + std::min (total, start + blockSize));
            processWithPlugin (*plugin, block, blockSize);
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

TEST (ModulationPlugin, LoudAndQuietVoicesNeitherClipNorVanish)
{
    const double rate = 48000.0;
    for (auto effectMode :
         {ModulationMode::ring, ModulationMode::robot, ModulationMode::chorus, ModulationMode::vibrato})
        for (float peak : {0.99f, 0.01f})
        {
            auto plugin = loadEffect (modulationEffect, rate, 480);
            ASSERT_NE (plugin, nullptr);
            applyValues (*plugin, withMode (effectMode, effectMode == ModulationMode::chorus ? 50.0f : 100.0f));
            const auto voice = vowel (rate, 2.0, 170.0, adultVowel(), peak);
            std::vector<std::vector<float>> channels (2, voice);
            processWithPlugin (*plugin, channels, 480);
            for (const auto& channel : channels)
            {
                for (float s : channel)
                    ASSERT_TRUE (std::isfinite (s));
                EXPECT_LE (peakOf (channel), 1.0) << "mode " << int (effectMode) << ", peak " << peak;
                const double gainDb = 20.0 * std::log10 (rmsOf (channel.data(), int (channel.size())) /
                                                         rmsOf (voice.data(), int (voice.size())));
                EXPECT_GT (gainDb, -8.0) << "mode " << int (effectMode) << ", peak " << peak;
            }
        }
}
} // namespace
} // namespace vel::effects::test
