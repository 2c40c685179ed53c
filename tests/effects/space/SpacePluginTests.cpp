// VT Space as a host sees it: the suite every voice effect passes, and what is VT Space's own: the
// tail it reports, the sound its signal path makes at every rate, block size and layout, without
// latency, and several controls swept together while it plays.
#include "EffectPluginSuite.h"
#include "PluginHost.h"
#include "SpaceMeasures.h"
#include "SpaceParameters.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace vel::effects::test
{
namespace
{
using namespace spaceParameter;

// A singing host's room with a light ping-pong echo, levels leaving headroom for a loud voice.
std::vector<float> roomAndEcho()
{
    std::vector<float> v;
    for (const auto& spec : spaceParameters)
        v.push_back (spec.defaultValue);
    v[dry] = 60.0f;
    v[reverb] = 15.0f;
    v[decay] = 1.4f;
    v[size] = 35.0f;
    v[damping] = 7000.0f;
    v[echo] = 20.0f;
    v[echoTime] = 250.0f;
    v[pingPong] = 1.0f;
    return v;
}

void applyValues (juce::AudioPluginInstance& plugin, const std::vector<float>& values)
{
    for (int i = 0; i < int (values.size()); ++i)
        setPlainValue (plugin, i, values[size_t (i)]);
}

// Dry only: the voice comes through untouched, so the delay heard is the latency alone.
const std::vector<float> dryOnly{100.0f, 0.0f, 1.0f, 6000.0f, 10.0f, 50.0f, 100.0f,
                                 0.0f,   350.0f, 0.0f, 35.0f, 6000.0f, 0.0f};

// Levels are heard at the room with its echo, where a loud voice leaves headroom and a quiet one
// keeps most of its level.
INSTANTIATE_TEST_SUITE_P (
    Space, EffectPlugin,
    testing::Values (EffectPluginCase{
        &spaceEffect,
        {80.0f, 40.0f, 2.5f, 3000.0f, 40.0f, 70.0f, 60.0f, 30.0f, 480.0f, 2.0f, 55.0f, 4000.0f, 1.0f},
        dryOnly,
        {roomAndEcho()},
        -6.0}), effectCaseName);

TEST (SpacePlugin, ReportsItsTail)
{
    auto plugin = loadEffect (spaceEffect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    auto values = roomAndEcho();
    values[decay] = 3.0f;
    applyValues (*plugin, values);
    EXPECT_NEAR (plugin->getTailLengthSeconds(), 3.0, 0.01);
}

struct RunCase
{
    double sampleRate;
    int blockSize;
    int channels;
};

class SpacePluginRuns : public testing::TestWithParam<RunCase>
{
};

// Latency 0 reported and heard (the dry voice comes through on the same sample), and the sound is
// the signal path's own at every rate and block size.
TEST_P (SpacePluginRuns, SoundsAsTheSignalPathWithNoDelay)
{
    const auto [rate, blockSize, numChannels] = GetParam();
    auto plugin = loadEffect (spaceEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    if (numChannels == 1)
    {
        plugin->releaseResources();
        juce::AudioProcessor::BusesLayout mono;
        mono.inputBuses.add (juce::AudioChannelSet::mono());
        mono.outputBuses.add (juce::AudioChannelSet::mono());
        ASSERT_TRUE (plugin->setBusesLayout (mono));
    }
    const auto values = roomAndEcho();
    applyValues (*plugin, values);
    // Prepared anew, the plug-in starts at these settings rather than gliding to them.
    plugin->releaseResources();
    plugin->prepareToPlay (rate, blockSize);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    const auto voice = vowel (rate, 1.0, 150.0, adultVowel(), 0.5f);
    std::vector<std::vector<float>> hosted (size_t (numChannels), voice);
    plugintest::processInBlocks (*plugin, hosted, blockSize);

    SpaceEngine engine;
    engine.prepare (rate, blockSize);
    // The plug-in's own values: the host's normalised values round the table's plain ones.
    engine.setSettings (spaceSettingsFrom (heldValues (*plugin, spaceEffect), 120.0));
    std::vector<std::vector<float>> direct (size_t (numChannels), voice);
    for (int start = 0; start < int (voice.size()); start += blockSize)
    {
        float* pointers[2] = {direct[0].data() + start, numChannels > 1 ? direct[1].data() + start : nullptr};
        engine.process (pointers, numChannels, std::min (blockSize, int (voice.size()) - start));
    }
    for (int c = 0; c < numChannels; ++c)
        for (size_t n = 0; n < voice.size(); ++n)
            ASSERT_NEAR (hosted[size_t (c)][n], direct[size_t (c)][n], 1e-5f) << "channel " << c << ", sample " << n;

    // Dry only: an impulse comes out where it went in.
    applyValues (*plugin, dryOnly);
    plugin->reset();
    std::vector<std::vector<float>> impulse (size_t (numChannels), std::vector<float> (size_t (0.2 * rate), 0.0f));
    const size_t at = size_t (0.1 * rate); // past the 30 ms glide of the levels
    for (auto& channel : impulse)
        channel[at] = 1.0f;
    plugintest::processInBlocks (*plugin, impulse, blockSize);
    for (const auto& channel : impulse)
    {
        size_t loudest = 0;
        for (size_t n = 0; n < channel.size(); ++n)
            if (std::abs (channel[n]) > std::abs (channel[loudest]))
                loudest = n;
        EXPECT_EQ (loudest, at);
        EXPECT_FLOAT_EQ (channel[at], 1.0f);
    }
}

INSTANTIATE_TEST_SUITE_P (RatesAndBlocks, SpacePluginRuns,
                          testing::Values (RunCase{44100.0, 1, 2}, RunCase{48000.0, 37, 2}, RunCase{96000.0, 333, 2},
                                           RunCase{48000.0, 4096, 2}, RunCase{44100.0, 333, 1}));

TEST (SpacePlugin, MovingControlsWhilePlayingDoesNotClick)
{
    const double rate = 48000.0, hz = 330.0;
    const int blockSize = 128;
    auto plugin = loadEffect (spaceEffect, rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    auto values = roomAndEcho();
    applyValues (*plugin, values);
    auto tone = steadyTone (rate, 3.0, hz, 0.5f);
    std::vector<std::vector<float>> channels (2, tone);
    const int total = int (tone.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const double p = double (start) / total;
        setPlainValue (*plugin, echoTime, float (250.0 + 500.0 * p));
        setPlainValue (*plugin, size, float (35.0 + 60.0 * p));
        setPlainValue (*plugin, dry, float (60.0 - 40.0 * p));
        setPlainValue (*plugin, echoFeedback, float (35.0 + 55.0 * p));
        std::vector<std::vector<float>> block (2);
        for (int c = 0; c < 2; ++c)
            block[size_t (c)].assign (channels[size_t (c)].begin() + start,
                                      channels[size_t (c)].begin() + std::min (total, start + blockSize));
        plugintest::processInBlocks (*plugin, block, blockSize);
        for (int c = 0; c < 2; ++c)
            std::copy (block[size_t (c)].begin(), block[size_t (c)].end(), channels[size_t (c)].begin() + start);
    }
    const double smooth = std::pow (2.0 * std::numbers::pi * hz / rate, 2.0);
    for (const auto& channel : channels)
        EXPECT_LT (roughness (channel), 3.0 * smooth);
}
} // namespace
} // namespace vel::effects::test
