// VT Tune as an effect graph sees it: loaded through JUCE's VST3 hosting, described and
// parameterised from its table, keeping or refusing state, reporting its delay, and correcting
// voices at every rate and block size without clicks, clipping or silence.
#include "EffectState.h"
#include "MusicalScale.h"
#include "PluginHost.h"
#include "TuneParameters.h"
#include "VoiceSignals.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <random>

using namespace vel;
using namespace vel::plugintest;
using namespace vel::effects;
using namespace vel::effects::test;

namespace
{
juce::File tuneBundle()
{
    return pluginBundle ("vst", "VT Tune");
}

// The host sees 0..1; a range with a centre is skewed so that the centre sits at 0.5 (JUCE's
// NormalisableRange::setSkewForCentre).
double skewOf (const ParameterSpec& spec)
{
    if (spec.centre <= spec.minimum || spec.centre >= spec.maximum)
        return 1.0;
    return std::log (0.5) / std::log ((spec.centre - spec.minimum) / (spec.maximum - spec.minimum));
}

void setPlain (juce::AudioPluginInstance& plugin, int index, float value)
{
    const auto& spec = tuneParameters[size_t (index)];
    const double proportion = (value - spec.minimum) / (spec.maximum - spec.minimum);
    plugin.getParameters()[index]->setValue (float (std::pow (proportion, skewOf (spec))));
}

float getPlain (juce::AudioPluginInstance& plugin, int index)
{
    const auto& spec = tuneParameters[size_t (index)];
    const double proportion = std::pow (double (plugin.getParameters()[index]->getValue()), 1.0 / skewOf (spec));
    return float (spec.minimum + proportion * (spec.maximum - spec.minimum));
}

const std::array<float, numTuneParameters> someValues{9.0f, 4.0f, 120.0f, 65.0f, -5.0f};

double pitchOf (const std::vector<float>& signal, int start, int length, double rate)
{
    const double hz = fundamentalHz (signal.data() + start, length, rate, 80.0, 1100.0);
    return hz > 0.0 ? pitchOfFrequency (float (hz)) : 0.0;
}

int settledLatency (juce::AudioPluginInstance& plugin)
{
    // The plug-in learns the rate on activation and tells the host its delay through a message.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return plugin.getLatencySamples();
}
} // namespace

TEST (TunePlugin, IsDescribedAndTakesMonoOrStereoOnly)
{
    ASSERT_TRUE (tuneBundle().isDirectory()) << tuneBundle().getFullPathName() << " was not built";
    const auto found = describePlugin (tuneBundle());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "VT Tune");
    EXPECT_EQ (found[0]->manufacturerName, "VT");

    auto plugin = loadPlugin (tuneBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VT Tune");
    // A running plug-in cannot be asked about other layouts.
    plugin->releaseResources();
    using Set = juce::AudioChannelSet;
    auto layout = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
}

TEST (TunePlugin, ParametersFollowTheTable)
{
    auto plugin = loadPlugin (tuneBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), int (numTuneParameters));
    for (int i = 0; i < numTuneParameters; ++i)
    {
        const auto& spec = tuneParameters[size_t (i)];
        auto* parameter = parameters[i];
        SCOPED_TRACE (spec.id);
        EXPECT_EQ (parameter->getName (64), spec.name);
        EXPECT_EQ (parameter->getLabel(), spec.unit);
        EXPECT_NEAR (getPlain (*plugin, i), spec.defaultValue, 1.0e-3);
        if (spec.kind == ParameterKind::choice)
        {
            EXPECT_EQ (parameter->getNumSteps(), int (spec.choices.size()));
            for (size_t c = 0; c < spec.choices.size(); ++c)
                EXPECT_EQ (parameter->getText (float (c) / float (spec.choices.size() - 1), 64),
                           juce::String (spec.choices.begin()[c]));
        }
        else
        {
            EXPECT_TRUE (parameter->getText (0.0f, 64).startsWith (juce::String (juce::roundToInt (spec.minimum))));
            EXPECT_TRUE (parameter->getText (1.0f, 64).startsWith (juce::String (juce::roundToInt (spec.maximum))));
        }
    }
}

TEST (TunePlugin, StateRestoresEveryParameter)
{
    auto source = loadPlugin (tuneBundle(), 48000.0, 512);
    auto target = loadPlugin (tuneBundle(), 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);
    for (int i = 0; i < numTuneParameters; ++i)
        setPlain (*source, i, someValues[size_t (i)]);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), int (state.getSize()));
    for (int i = 0; i < numTuneParameters; ++i)
        EXPECT_NEAR (getPlain (*target, i), someValues[size_t (i)], 0.05f) << tuneParameters[size_t (i)].id;
}

namespace
{
struct DamagedState
{
    const char* name;
    std::vector<std::uint8_t> (*make)();
};

std::vector<std::uint8_t> validBlock()
{
    return writeEffectState (tuneEffect, std::vector<float>{2.0f, 1.0f, 10.0f, 100.0f, 3.0f});
}

const DamagedState damagedStates[] = {
    {"empty", [] { return std::vector<std::uint8_t>{}; }},
    {"truncated",
     []
     {
         auto b = validBlock();
         b.resize (b.size() - 3);
         return b;
     }},
    {"one byte changed",
     []
     {
         auto b = validBlock();
         b[b.size() / 2] ^= 0x10;
         return b;
     }},
    {"scale past the list",
     [] {
         return writeEffectState (tuneEffect, std::vector<float>{0.0f, 6.0f, 10.0f, 100.0f, 0.0f});
     }},
    {"speed beyond range",
     [] {
         return writeEffectState (tuneEffect, std::vector<float>{0.0f, 0.0f, 900.0f, 100.0f, 0.0f});
     }},
    {"another effect's block",
     []
     {
         const EffectDescription other{"VT Pitch", "VTPS", 1, tuneParameters};
         return writeEffectState (other, std::vector<float>{0.0f, 0.0f, 10.0f, 100.0f, 0.0f});
     }},
    {"random bytes", [] { return randomBytes (90, 4); }},
};

class TuneDamagedState : public testing::TestWithParam<DamagedState>
{
};
} // namespace

TEST_P (TuneDamagedState, IsRefusedWithoutChangingAnything)
{
    auto plugin = loadPlugin (tuneBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // The intact block does apply, so a refusal below is the damage's doing.
    const auto intact = validBlock();
    const auto wrappedIntact = wrapComponentState (intact.data(), intact.size());
    plugin->setStateInformation (wrappedIntact.getData(), int (wrappedIntact.getSize()));
    ASSERT_NEAR (getPlain (*plugin, tuneKey), 2.0f, 0.01f);

    for (int i = 0; i < numTuneParameters; ++i)
        setPlain (*plugin, i, someValues[size_t (i)]);
    const auto block = GetParam().make();
    const auto wrapped = wrapComponentState (block.data(), block.size());
    plugin->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    for (int i = 0; i < numTuneParameters; ++i)
        EXPECT_NEAR (getPlain (*plugin, i), someValues[size_t (i)], 0.05f) << tuneParameters[size_t (i)].id;
}

INSTANTIATE_TEST_SUITE_P (Blocks, TuneDamagedState, testing::ValuesIn (damagedStates),
                          [] (const testing::TestParamInfo<DamagedState>& info)
                          {
                              std::string name = info.param.name;
                              for (auto& c : name)
                                  if (!std::isalnum (static_cast<unsigned char> (c)))
                                      c = '_';
                              return name;
                          });

class TuneRates : public testing::TestWithParam<double>
{
};

// At ratio 1 (amount 0) the output is the input delayed by what the plug-in reports. Noise has no
// period, so its cross-correlation has one clear peak.
TEST_P (TuneRates, ReportsTheDelayTheSignalShows)
{
    const double rate = GetParam();
    auto plugin = loadPlugin (tuneBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = settledLatency (*plugin);
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, int (0.05 * rate));
    setPlain (*plugin, tuneAmount, 0.0f);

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
    auto plugin = loadPlugin (tuneBundle(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    const int latency = settledLatency (*plugin);
    setPlain (*plugin, tuneSpeed, 0.0f);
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
    auto plugin = loadPlugin (tuneBundle(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    setPlain (*plugin, tuneSpeed, 0.0f);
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
            setPlain (*plugin, moves[size_t (blockIndex / 100)].first, moves[size_t (blockIndex / 100)].second);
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
    auto plugin = loadPlugin (tuneBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = settledLatency (*plugin);
    setPlain (*plugin, tuneSpeed, 0.0f);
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
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() ||
        juce::SystemStats::getEnvironmentVariable ("VEL_TEST_NO_DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "no X display (run under Xvfb to open plug-in editors)";

    auto plugin = loadPlugin (tuneBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GE (editor->getHeight(), 300);
}
