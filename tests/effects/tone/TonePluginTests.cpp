// VT Tone through VST3 hosting: the suite every voice effect passes, and the telephone band heard
// through the plug-in's own parameters.
#include "EffectPluginSuite.h"
#include "PluginHost.h"
#include "ToneParameters.h"
#include "VoiceSignals.h"

#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

// The tone effect is the single case of the shared EffectPlugin suite, named through
// effectCaseName.
INSTANTIATE_TEST_SUITE_P (Tone, EffectPlugin,
                          testing::Values (EffectPluginCase{
                              &toneEffect, {150.0f, 7000.0f, 1.0f, 3.0f, -4.0f, 2.5f, 12.0f, 2.0f, -3.0f}}), effectCaseName);

TEST (TonePlugin, TelephoneSwitchBandLimitsTheVoice)
{
    constexpr double rate = 44100.0;
    // The number 333 is also the block size passed to processInBlocks below.
    auto plugin = loadEffect (toneEffect, rate, 333);
    ASSERT_NE (plugin, nullptr);
    setPlainValue (*plugin, tone::bandLimit, 1.0f);
    const int latency = reportedLatency (*plugin);
    // Each row gives a frequency and its allowed gain range. At 1 kHz the gain must be within ±1
    // dB. At 150 Hz and at 7 kHz it must be at least 45 dB down.
    for (const auto& [frequency, lowestDb, highestDb] :
         {std::tuple{1000.0, -1.0, 1.0}, std::tuple{150.0, -200.0, -45.0}, std::tuple{7000.0, -200.0, -45.0}})
    {
        std::vector<std::vector<float>> channels (1, std::vector<float> (size_t (rate / 2)));
        for (size_t n = 0; n < channels[0].size(); ++n)
            channels[0][n] =
                float (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * double (n) / rate));
        // Resetting keeps filter state from the previous frequency out of this measurement.
        plugin->reset();
        vel::plugintest::processInBlocks (*plugin, channels, 333);
        // The output is not realigned, so the second half is shifted by the latency. For example
        // from = 22050 + L and count = 22050 − L, which still ends at the buffer end.
        const int from = int (rate / 4) + latency, count = int (rate / 4) - latency;
        // 0.25/√2 ≈ 0.177 is the RMS of the input sine.
        const double gainDb = 20.0 * std::log10 (rmsOf (channels[0].data() + from, count) / (0.25 / std::sqrt (2.0)));
        EXPECT_GE (gainDb, lowestDb) << frequency;
        EXPECT_LE (gainDb, highestDb) << frequency;
    }
}
