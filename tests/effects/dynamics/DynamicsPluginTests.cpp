// VT Dynamics through VST3 hosting: the suite every voice effect passes, and the compressor's curve
// and the limiter's ceiling heard through the plug-in's own parameters.
#include "DynamicsParameters.h"
#include "EffectPluginSuite.h"
#include "PluginHost.h"
#include "VoiceSignals.h"

#include <cmath>

using namespace vel::effects;
using namespace vel::effects::test;

// Runs the shared EffectPlugin suite once for the dynamics effect, handing it this list of fifteen
// values along with the effect; effectCaseName gives the case its name.
INSTANTIATE_TEST_SUITE_P (Dynamics, EffectPlugin,
                          testing::Values (EffectPluginCase{&dynamicsEffect,
                                                            {-45.0f, 20.0f, 2.0f, 80.0f, 300.0f, -24.0f, 3.5f, 4.0f,
                                                             5.0f, 200.0f, 3.0f, 1.0f, -2.0f, 30.0f, -1.5f}}), effectCaseName);

namespace
{
// Puts one second of a 1 kHz sine at inputDb on both channels and runs it through the plugin in
// blocks of blockSize. It then returns the right channel's peak in dB from 0.7 s on, once the
// gains have settled.
double sineLevelDb (juce::AudioPluginInstance& plugin, double rate, float inputDb, int blockSize)
{
    std::vector<std::vector<float>> channels (2, std::vector<float> (size_t (rate)));
    const double amplitude = std::pow (10.0, inputDb / 20.0);
    for (size_t n = 0; n < channels[0].size(); ++n)
        channels[0][n] = channels[1][n] =
            float (amplitude * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * double (n) / rate));
    vel::plugintest::processInBlocks (plugin, channels, blockSize);
    return 20.0 * std::log10 (peakOf (channels[1], int (0.7 * rate)));
}
} // namespace

TEST (DynamicsPlugin, CompressesOnItsCurveAndLimitsAtItsCeiling)
{
    // Each rate gets a fresh plugin. The block size of 333 does not divide the signal evenly, so
    // the last block is a short one.
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        auto plugin = loadEffect (dynamicsEffect, rate, 333);
        ASSERT_NE (plugin, nullptr);
        setPlainValue (*plugin, dynamics::threshold, -20.0f);
        setPlainValue (*plugin, dynamics::ratio, 4.0f);
        setPlainValue (*plugin, dynamics::knee, 0.0f);
        setPlainValue (*plugin, dynamics::ceiling, -6.0f);
        // -4 in with threshold -20 and ratio 4: -20 + (-4 - -20) / 4 = -16.
        EXPECT_NEAR (sineLevelDb (*plugin, rate, -4.0f, 333), -16.0, 0.5) << rate;
        // Clears the processing state so that the second measurement does not start from gains
        // left over by the first.
        plugin->reset();
        // 20 dB of output gain would take -16 to +4: the ceiling keeps it at -6.
        setPlainValue (*plugin, dynamics::output, 20.0f);
        const double limited = sineLevelDb (*plugin, rate, -4.0f, 333);
        // The limiter may settle a little under the ceiling, so the test accepts a band from -6.5
        // up to -6.
        EXPECT_LE (limited, -6.0) << rate;
        EXPECT_GT (limited, -6.5) << rate;
    }
}
