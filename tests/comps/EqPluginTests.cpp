// VT-MP as the application sees it: found and created through JUCE's VST3 hosting, described and
// parameterised as the equaliser page expects, and keeping or refusing state blocks.
#include "EqSignals.h"
#include "EqState.h"
#include "PluginHost.h"
#include "PrivateDisplay.h"
#include "StateBlock.h"

#include <gtest/gtest.h>

#include <bit>
#include <cctype>
#include <cmath>
#include <random>

using namespace vel;
using namespace vel::plugintest;

namespace
{
// Locates the built bundle through pluginBundle; every test in this file loads its plug-in from
// this path.
juce::File eqBundle()
{
    return pluginBundle ("comps", "EQ2");
}

// Inverse of setSliders: reads the normalised value of each of the first eq::numBands parameters
// and converts it back to dB, so slider positions compare directly with the gains that were set.
eq::BandGains readSliders (juce::AudioPluginInstance& plugin)
{
    eq::BandGains gains{};
    for (int band = 0; band < eq::numBands; ++band)
        gains[size_t (band)] = eq::normalisedToDb (plugin.getParameters()[band]->getValue());
    return gains;
}

// Allows 1e-4 dB per band, which absorbs the float round trip through the normalised value;
// context names the case in each failure message.
void expectSliders (juce::AudioPluginInstance& plugin, const eq::BandGains& expected, const std::string& context)
{
    const auto actual = readSliders (plugin);
    for (int band = 0; band < eq::numBands; ++band)
        EXPECT_NEAR (actual[size_t (band)], expected[size_t (band)], 1.0e-4) << context << ", band " << band;
}

// Fractional gains such as 11.5 and -3.25 check that values between whole decibels survive a round
// trip; every gain lies within ±12 dB.
const eq::BandGains someSetting{3, -7, 11.5, 0, -12, 5, 1, -1, 8, -3.25, 2, 0, -9, 12, -6};
// Differs from someSetting in every band, so a block applied even partly over someSetting shows up
// in at least one band.
const eq::BandGains otherSetting{-2, 4, 0, 6, 1, -8, 3, 9, -5, 0, 7, -11, 2, -4, 10};
} // namespace

TEST (EqPlugin, IsDescribedAsTheApplicationExpects)
{
    // Asserting the bundle first turns a missing build into a message naming the path, instead of
    // a failed load.
    ASSERT_TRUE (eqBundle().isDirectory()) << eqBundle().getFullPathName() << " was not built";
    const auto found = describePlugin (eqBundle());
    ASSERT_EQ (found.size(), 1);
    const auto& description = *found[0];
    EXPECT_EQ (description.name, "VT-MP");
    EXPECT_EQ (description.manufacturerName, "VT");
    EXPECT_EQ (description.pluginFormatName, "VST3");
    EXPECT_EQ (description.numInputChannels, 2);
    EXPECT_EQ (description.numOutputChannels, 2);
    EXPECT_FALSE (description.isInstrument);

    auto plugin = loadPlugin (eqBundle(), 44100.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VT-MP");
    EXPECT_EQ (plugin->getTotalNumInputChannels(), 2);
    EXPECT_EQ (plugin->getTotalNumOutputChannels(), 2);
}

TEST (EqPlugin, ExposesFifteenNamedBandGainsMappedToPlusMinus24Db)
{
    auto plugin = loadPlugin (eqBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), eq::numBands);

    for (int band = 0; band < eq::numBands; ++band)
    {
        auto* parameter = parameters[band];
        EXPECT_EQ (parameter->getName (64), eq::bandNames[size_t (band)]);
        EXPECT_EQ (parameter->getLabel(), "dB");
        EXPECT_FLOAT_EQ (parameter->getValue(), 0.5f) << "bands start flat";
        // The text follows a linear map of the normalised value onto -24..+24 dB: for example 0.25
        // gives -24 + 0.25 × 48 = -12.
        EXPECT_EQ (parameter->getText (0.0f, 32), "-24.0 dB");
        EXPECT_EQ (parameter->getText (0.25f, 32), "-12.0 dB");
        EXPECT_EQ (parameter->getText (0.5f, 32), "0.0 dB");
        EXPECT_EQ (parameter->getText (0.75f, 32), "12.0 dB");
        EXPECT_EQ (parameter->getText (1.0f, 32), "24.0 dB");
    }
}

TEST (EqPlugin, StateRestoresEveryBandAndTheSound)
{
    // The state travels between two separate instances, so only what the block carries can reach
    // the target.
    auto source = loadPlugin (eqBundle(), 48000.0, 512);
    auto target = loadPlugin (eqBundle(), 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);

    setSliders (*source, someSetting);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), int (state.getSize()));
    expectSliders (*target, someSetting, "restored");

    // Besides the slider values, the target's impulse response must match the setting within 1 dB
    // at each band centre, so the restored state also reaches the audio path.
    const auto response = impulseResponse (*target, 48000.0, 1.0);
    for (int band = 0; band < eq::numBands; ++band)
        EXPECT_NEAR (magnitudeDb (response[0], eq::bandCentresHz[size_t (band)], 48000.0), someSetting[size_t (band)],
                     1.0)
            << "the restored state is heard, band " << band;
}

TEST (EqPlugin, AcceptsItsOwnStateBlockDirectly)
{
    // The refusal cases below hand the plug-in hand-made blocks; this shows such a block does
    // arrive and apply when it is intact.
    auto plugin = loadPlugin (eqBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto block = eq::writeEqState (otherSetting);
    // Wrapped the same way as the damaged blocks below, so the refusal cases differ from this one
    // only in the block they carry.
    const auto wrapped = wrapComponentState (block.data(), block.size());
    plugin->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    expectSliders (*plugin, otherSetting, "intact block");
}

namespace
{
// One refusal case: name labels the test and its failures, and make builds the block afresh for
// each run; the captureless lambdas below convert to this function pointer.
struct DamagedState
{
    const char* name;
    std::vector<std::uint8_t> (*make)();
};

std::vector<std::uint8_t> validBlock()
{
    return eq::writeEqState (otherSetting);
}

// Builds a block by hand around arbitrary gains: each float goes in as the four bytes of its bit
// pattern, lowest byte first, so 15 gains give a 60-byte payload under the tag "VTMP" and the
// given version.
std::vector<std::uint8_t> withGains (std::vector<float> gains, std::uint32_t version = 1)
{
    std::vector<std::uint8_t> payload;
    for (float g : gains)
    {
        const auto bits = std::bit_cast<std::uint32_t> (g);
        for (int shift = 0; shift < 32; shift += 8)
            payload.push_back (std::uint8_t (bits >> shift));
    }
    return plugins::StateBlock ("VTMP", version).wrap (payload);
}

// Each entry must be refused; most start from an intact block or payload and change a single
// thing, so a failing case points at the check that let it through.
const DamagedState damagedStates[] = {
    {"empty", [] { return std::vector<std::uint8_t>{}; }},
    {"truncated",
     []
     {
         auto b = validBlock();
         b.resize (b.size() - 5);
         return b;
     }},
    {"one byte changed",
     []
     {
         auto b = validBlock();
         // Flips one bit of byte 20 and keeps the length intact, so only the content is wrong.
         b[20] ^= 0x40;
         return b;
     }},
    {"extra bytes",
     []
     {
         auto b = validBlock();
         // Inserts four bytes just before the last four, so the block still ends with the same
         // four bytes as the intact one but is longer.
         b.insert (b.end() - 4, {1, 2, 3, 4});
         return b;
     }},
    {"newer version", [] { return withGains (std::vector<float> (15, 1.0f), 2); }},
    {"older version", [] { return withGains (std::vector<float> (15, 1.0f), 0); }},
    {"another plug-in's block",
     [] { return plugins::StateBlock ("VTDN", 1).wrap (std::vector<std::uint8_t> (60, 0)); }},
    {"gain out of range",
     [] {
         // 30 dB lies outside the ±24 dB the parameters span.
         return withGains ({0, 0, 0, 0, 0, 0, 0, 30.0f, 0, 0, 0, 0, 0, 0, 0});
     }},
    {"gain not a number",
     [] {
         // A NaN gain in band 3, with every other band valid.
         return withGains ({0, 0, 0, std::nanf (""), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
     }},
    {"fourteen bands", [] { return withGains (std::vector<float> (14, 1.0f)); }},
    {"random bytes", [] { return randomBytes (76, 9); }},
};

class EqDamagedState : public testing::TestWithParam<DamagedState>
{
};
} // namespace

TEST_P (EqDamagedState, IsRefusedWithoutChangingAnything)
{
    auto plugin = loadPlugin (eqBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // Setting someSetting first gives the plug-in a known state that a refused block must leave
    // untouched.
    setSliders (*plugin, someSetting);

    const auto block = GetParam().make();
    const auto wrapped = wrapComponentState (block.data(), block.size());
    plugin->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    expectSliders (*plugin, someSetting, GetParam().name);

    // And the plug-in still sounds as set.
    const auto response = impulseResponse (*plugin, 48000.0, 1.0);
    // Only the 1 kHz response is compared, against someSetting's band 7 gain of -1 dB.
    EXPECT_NEAR (magnitudeDb (response[0], 1000.0, 48000.0), someSetting[7], 1.0);
}

INSTANTIATE_TEST_SUITE_P (Blocks, EqDamagedState, testing::ValuesIn (damagedStates),
                          [] (const testing::TestParamInfo<DamagedState>& info)
                          {
                              // GoogleTest accepts only letters, digits and underscores in
                              // parameter names, so "one byte changed" becomes one_byte_changed;
                              // the cast keeps std::isalnum from receiving a negative char.
                              std::string name = info.param.name;
                              for (auto& c : name)
                                  if (!std::isalnum (static_cast<unsigned char> (c)))
                                      c = '_';
                              return name;
                          });

TEST (EqPlugin, OpensItsEditor)
{
    std::string noDisplay;
    // The editor needs a display; ensureDisplay reports in noDisplay why none could be had, and
    // the test stops there with that text.
    ASSERT_TRUE (vel::testsupport::ensureDisplay (noDisplay)) << noDisplay;

    auto plugin = loadPlugin (eqBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    // createEditorIfNeeded hands back the editor, which this unique_ptr deletes at the end of the
    // test.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GE (editor->getWidth(), 600);
    EXPECT_GE (editor->getHeight(), 300);
}
