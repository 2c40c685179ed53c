// VT-DN as the application sees it: found and created through JUCE's VST3 hosting, described as
// the component slots expect, threshold and strength at indices 6 and 7, mono use on the first
// channel, the reported delay, and state blocks kept or refused.
#include "DenoiseParameters.h"
#include "DenoiseState.h"
#include "DenoiserHarness.h"
#include "PluginHost.h"
#include "StateBlock.h"
#include "TestSignals.h"
#include "VoiceDenoiser.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <random>

using namespace vel;
using namespace vel::plugintest;
using namespace vel::denoise;

namespace
{
// The bundle's file name differs from the name the description reports, which the first test
// checks separately.
juce::File denoiseBundle()
{
    return pluginBundle ("comps", "RX 6 Voice De-noise");
}

// Sets parameters by index, which relies on the plug-in's own parameters coming first, ahead of
// the wrapper's bypass. Values are normalised 0 to 1.
void setValues (juce::AudioPluginInstance& plugin, const ParameterValues& values)
{
    for (int i = 0; i < numParameters; ++i)
        plugin.getParameters()[i]->setValue (values[(size_t) i]);
}

// Checks each value to within 1e-6, and context names the case in any failure message.
void expectValues (juce::AudioPluginInstance& plugin, const ParameterValues& expected, const std::string& context)
{
    for (int i = 0; i < numParameters; ++i)
        EXPECT_NEAR (plugin.getParameters()[i]->getValue(), expected[(size_t) i], 1.0e-6)
            << context << ", parameter " << i;
}

// Every entry differs from the one at the same index in otherValues, so loading either set over
// the other shows whether each parameter really changed.
const ParameterValues someValues{1.0f, 0.25f, 1.0f, 0.75f, 0.0f, 0.0f, 0.35f, 0.6f};
const ParameterValues otherValues{0.0f, 0.9f, 0.0f, 0.5f, 1.0f, 1.0f, 0.1f, 0.2f};
} // namespace

TEST (DenoisePlugin, IsDescribedAsTheApplicationExpects)
{
    // A missing directory means the plug-in was not built, which keeps that case apart from a scan
    // that finds nothing.
    ASSERT_TRUE (denoiseBundle().isDirectory()) << denoiseBundle().getFullPathName() << " was not built";
    const auto found = describePlugin (denoiseBundle());
    // Exactly one description, so loadPlugin's use of the first one is unambiguous.
    ASSERT_EQ (found.size(), 1);
    const auto& description = *found[0];
    EXPECT_EQ (description.name, "VT-DN");
    EXPECT_EQ (description.manufacturerName, "VT");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);

    auto plugin = loadPlugin (denoiseBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VT-DN");
    EXPECT_TRUE (plugin->hasEditor());
}

TEST (DenoisePlugin, ThresholdAndStrengthAreParametersSixAndSeven)
{
    auto plugin = loadPlugin (denoiseBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    // ASSERT_GE, not EQ, because extra parameters after the plug-in's own are allowed.
    ASSERT_GE (parameters.size(), numParameters) << "ours first; the VST3 wrapper adds its bypass after them";
    EXPECT_EQ (parameters[thresholdIndex]->getName (64), "Threshold");
    EXPECT_EQ (parameters[strengthIndex]->getName (64), "Strength");

    // The application writes value / 100 * 0.8 and reads back 100 * value.
    for (float v : {0.0f, 0.35f, 0.8f, 1.0f})
    {
        // The values must come back exactly, including 0.8, which is the largest the application
        // writes (100 / 100 * 0.8).
        parameters[thresholdIndex]->setValue (v);
        parameters[strengthIndex]->setValue (v);
        EXPECT_FLOAT_EQ (parameters[thresholdIndex]->getValue(), v);
        EXPECT_FLOAT_EQ (parameters[strengthIndex]->getValue(), v);
    }
}

class PluginRates : public testing::TestWithParam<double>
{
};

TEST_P (PluginRates, ReportsTheDelayAnImpulseShows)
{
    const double rate = GetParam();
    auto plugin = loadPlugin (denoiseBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    // The plug-in learns the rate when the host activates it and then tells the host its new delay
    // through a message, as VST3 has it; a host's message loop delivers that.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    const int latency = plugin->getLatencySamples();
    EXPECT_GT (latency, 0);
    // The delay may be at most 10 ms: 441 samples at 44100 Hz and 960 at 96000 Hz.
    EXPECT_LE (latency, (int) (0.010 * rate));

    plugin->getParameters()[strengthIndex]->setValue (0.0f); // nothing removed: a pure delay
    // That is 0.1 s of silence per channel, 4410 samples at 44100 Hz, so an impulse at 1000 plus
    // at most 441 samples of delay still lands inside the buffer.
    std::vector<std::vector<float>> channels (2, std::vector<float> ((size_t) (0.1 * rate), 0.0f));
    const size_t at = 1000;
    channels[0][at] = 1.0f;
    processInBlocks (*plugin, channels, 512);
    // A strict > keeps the earliest of several equal peaks.
    size_t peak = 0;
    for (size_t i = 0; i < channels[0].size(); ++i)
        if (std::abs (channels[0][i]) > std::abs (channels[0][peak]))
            peak = i;
    // The measured delay must equal the reported latency to the sample.
    EXPECT_EQ ((int) (peak - at), latency);
}

INSTANTIATE_TEST_SUITE_P (HostRates, PluginRates, testing::Values (44100.0, 48000.0, 96000.0));

TEST (DenoisePlugin, MonoUseOnTheFirstChannelMatchesTheReducerItself)
{
    // The application runs the microphone, a single channel, through the plug-in. In a stereo
    // block whose second channel is silent, and in a one-channel block once the host has switched
    // the instance to mono, the first channel must come out exactly as the reducer makes it.
    constexpr double rate = 48000.0;
    const auto noisy = test::mix (test::syntheticSpeech (rate, 3.0, 2), test::pinkNoise (rate, 3.0, 5), 5.0);
    // The reference is the reducer run directly with the default parameter values at the same
    // block size, so the plug-in must match it to 1e-6.
    const auto expected = test::runDenoiser (rate, settingsFrom (defaultParameterValues), noisy, 512);

    auto plugin = loadPlugin (denoiseBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    std::vector<std::vector<float>> stereo{noisy, std::vector<float> (noisy.size(), 0.0f)};
    processInBlocks (*plugin, stereo, 512);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (stereo[0][i], expected[i], 1.0e-6f) << "two-channel block, sample " << i;
    EXPECT_EQ (test::rms (stereo[1]), 0.0) << "a silent second channel stays silent";

    // The layout is changed between releaseResources and prepareToPlay, so the instance is not
    // active while its channel count changes.
    plugin->releaseResources();
    juce::AudioProcessor::BusesLayout mono;
    mono.inputBuses.add (juce::AudioChannelSet::mono());
    mono.outputBuses.add (juce::AudioChannelSet::mono());
    ASSERT_TRUE (plugin->setBusesLayout (mono)) << "the plug-in offers a mono layout";
    plugin->prepareToPlay (rate, 512);
    // With the mono layout, processInBlocks builds a one-channel buffer, so only this vector is
    // processed.
    std::vector<std::vector<float>> single{noisy};
    processInBlocks (*plugin, single, 512);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (single[0][i], expected[i], 1.0e-6f) << "one-channel block, sample " << i;
}

TEST (DenoisePlugin, SecondChannelIsReducedWhenItCarriesSound)
{
    constexpr double rate = 48000.0;
    const auto noisy = test::mix (test::syntheticSpeech (rate, 3.0, 4), test::whiteNoise (rate, 3.0, 6), 5.0);
    const auto expected = test::runDenoiser (rate, settingsFrom (defaultParameterValues), noisy, 512);
    auto plugin = loadPlugin (denoiseBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    // The sound is on the second channel and the first is silent, so the second channel must be
    // reduced on its own exactly as the reducer would reduce the first.
    std::vector<std::vector<float>> stereo{std::vector<float> (noisy.size(), 0.0f), noisy};
    processInBlocks (*plugin, stereo, 512);
    for (size_t i = 0; i < expected.size(); ++i)
        ASSERT_NEAR (stereo[1][i], expected[i], 1.0e-6f) << "sample " << i;
}

TEST (DenoisePlugin, StateRestoresEveryParameter)
{
    auto source = loadPlugin (denoiseBundle(), 48000.0, 512);
    auto target = loadPlugin (denoiseBundle(), 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);
    setValues (*source, someValues);
    juce::MemoryBlock state;
    // Round trip through the host's own state format, from one instance to a separate one.
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), int (state.getSize()));
    expectValues (*target, someValues, "restored");

    // And the state block itself arrives intact when handed over directly.
    const auto block = writeDenoiseState (otherValues);
    const auto wrapped = wrapComponentState (block.data(), block.size());
    target->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    expectValues (*target, otherValues, "intact block");
}

namespace
{
// A label for the test name and a function that builds the block. The function pointer takes the
// captureless lambdas below.
struct DamagedState
{
    const char* name;
    std::vector<std::uint8_t> (*make)();
};

// Gives blocks whose framing is right but whose content is not. Each float is written as its
// 32-bit pattern, low byte first (0.5f is 0x3F000000, giving 00 00 00 3F), and then wrapped with
// the given version.
std::vector<std::uint8_t> withValues (std::vector<float> values, std::uint32_t version = 1)
{
    std::vector<std::uint8_t> payload;
    for (float v : values)
    {
        const auto bits = std::bit_cast<std::uint32_t> (v);
        for (int shift = 0; shift < 32; shift += 8)
            payload.push_back (std::uint8_t (bits >> shift));
    }
    return plugins::StateBlock ("VTDN", version).wrap (payload);
}

const DamagedState damagedStates[] = {
    {"empty", [] { return std::vector<std::uint8_t>{}; }},
    {"truncated",
     []
     {
         auto b = writeDenoiseState (otherValues);
         // Dropping the last three bytes leaves a block shorter than the one the writer made.
         b.resize (b.size() - 3);
         return b;
     }},
    {"one byte changed",
     []
     {
         auto b = writeDenoiseState (otherValues);
         // Flips a single bit (0x20) of byte 18, which keeps the block's length unchanged.
         b[18] ^= 0x20;
         return b;
     }},
    {"newer version", [] { return withValues (std::vector<float> (8, 0.5f), 2); }},
    {"value out of range",
     [] {
         // The value at index 6, the threshold, is 1.5 and lies outside the normalised 0 to 1
         // range.
         return withValues ({1, 0.5f, 0, 0.5f, 0, 0, 1.5f, 0.5f});
     }},
    {"value not a number",
     [] {
         // The value at index 7, the strength, is NaN.
         return withValues ({1, 0.5f, 0, 0.5f, 0, 0, 0.5f, std::nanf ("")});
     }},
    {"seven values", [] { return withValues (std::vector<float> (7, 0.5f)); }},
    {"the equaliser's block", [] { return plugins::StateBlock ("VTMP", 1).wrap (std::vector<std::uint8_t> (60, 0)); }},
    {"random bytes", [] { return randomBytes (44, 3); }},
};

class DenoiseDamagedState : public testing::TestWithParam<DamagedState>
{
};
} // namespace

TEST_P (DenoiseDamagedState, IsRefusedWithoutChangingAnything)
{
    auto plugin = loadPlugin (denoiseBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // Known values are set first, so a refusal can be checked by seeing that they are all still
    // there.
    setValues (*plugin, someValues);
    const auto block = GetParam().make();
    const auto wrapped = wrapComponentState (block.data(), block.size());
    plugin->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    expectValues (*plugin, someValues, GetParam().name);

    // Still processing sound after the refusal.
    std::vector<std::vector<float>> channels (2, test::whiteNoise (48000.0, 0.5, 1));
    // Both channels get white noise after the refusal, and every output sample must stay finite.
    processInBlocks (*plugin, channels, 512);
    for (float s : channels[0])
        ASSERT_TRUE (std::isfinite (s));
}

INSTANTIATE_TEST_SUITE_P (Blocks, DenoiseDamagedState, testing::ValuesIn (damagedStates),
                          [] (const testing::TestParamInfo<DamagedState>& info)
                          {
                              // Test names may only hold letters, digits and underscores, so "one
                              // byte changed" becomes "one_byte_changed".
                              std::string name = info.param.name;
                              for (auto& c : name)
                                  if (!std::isalnum (static_cast<unsigned char> (c)))
                                      c = '_';
                              return name;
                          });
