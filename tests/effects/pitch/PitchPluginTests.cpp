// VT Pitch as an effect graph sees it: loaded through JUCE's VST3 hosting, described and
// parameterised from its table, keeping or refusing state, reporting its delay, and shifting voices
// at every rate and block size without clicks, clipping or silence.
#include "EffectState.h"
#include "PitchParameters.h"
#include "PluginHost.h"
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
juce::File pitchBundle()
{
    return pluginBundle ("vst", "VT Pitch");
}

void setPlain (juce::AudioPluginInstance& plugin, int index, float value)
{
    const auto& spec = pitchParameters[size_t (index)];
    plugin.getParameters()[index]->setValue ((value - spec.minimum) / (spec.maximum - spec.minimum));
}

float getPlain (juce::AudioPluginInstance& plugin, int index)
{
    const auto& spec = pitchParameters[size_t (index)];
    return spec.minimum + plugin.getParameters()[index]->getValue() * (spec.maximum - spec.minimum);
}

const std::array<float, numPitchParameters> someValues{-5.0f, 30.0f, 2.5f, 0.0f, 70.0f};

int settledLatency (juce::AudioPluginInstance& plugin)
{
    // The plug-in learns the rate on activation and tells the host its delay through a message.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return plugin.getLatencySamples();
}

double largestStep (const std::vector<float>& signal, size_t from = 1)
{
    double step = 0.0;
    for (size_t n = std::max<size_t> (1, from); n < signal.size(); ++n)
        step = std::max (step, double (std::abs (signal[n] - signal[n - 1])));
    return step;
}
} // namespace

TEST (PitchPlugin, IsDescribedAndTakesMonoOrStereoOnly)
{
    ASSERT_TRUE (pitchBundle().isDirectory()) << pitchBundle().getFullPathName() << " was not built";
    const auto found = describePlugin (pitchBundle());
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, "VT Pitch");
    EXPECT_EQ (found[0]->manufacturerName, "VT");

    auto plugin = loadPlugin (pitchBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), "VT Pitch");
    plugin->releaseResources(); // a VST3 plug-in changes its buses only while inactive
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

TEST (PitchPlugin, ParametersFollowTheTable)
{
    auto plugin = loadPlugin (pitchBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    ASSERT_GE (parameters.size(), int (numPitchParameters));
    for (int i = 0; i < numPitchParameters; ++i)
    {
        const auto& spec = pitchParameters[size_t (i)];
        auto* parameter = parameters[i];
        SCOPED_TRACE (spec.id);
        EXPECT_EQ (parameter->getName (64), spec.name);
        EXPECT_NEAR (getPlain (*plugin, i), spec.defaultValue, 1.0e-3);
        if (spec.kind == ParameterKind::continuous)
        {
            EXPECT_EQ (parameter->getLabel(), spec.unit);
            EXPECT_TRUE (parameter->getText (0.0f, 64).startsWith (juce::String (juce::roundToInt (spec.minimum))));
            EXPECT_TRUE (parameter->getText (1.0f, 64).startsWith (juce::String (juce::roundToInt (spec.maximum))));
        }
        else
        {
            EXPECT_EQ (parameter->getNumSteps(), 2);
        }
    }
}

TEST (PitchPlugin, StateRestoresEveryParameter)
{
    auto source = loadPlugin (pitchBundle(), 48000.0, 512);
    auto target = loadPlugin (pitchBundle(), 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);
    for (int i = 0; i < numPitchParameters; ++i)
        setPlain (*source, i, someValues[size_t (i)]);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), int (state.getSize()));
    for (int i = 0; i < numPitchParameters; ++i)
        EXPECT_NEAR (getPlain (*target, i), someValues[size_t (i)], 0.05f) << pitchParameters[size_t (i)].id;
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
    return writeEffectState (pitchEffect, std::vector<float>{7.0f, -20.0f, -3.0f, 1.0f, 50.0f});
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
    {"pitch beyond range", [] { return writeEffectState (pitchEffect, std::vector<float>{13.0f, 0.0f, 0.0f, 1.0f, 100.0f}); }},
    {"switch half on", [] { return writeEffectState (pitchEffect, std::vector<float>{0.0f, 0.0f, 0.0f, 0.5f, 100.0f}); }},
    {"another effect's block",
     []
     {
         const EffectDescription other{"VT Tune", "VTTU", 1, pitchParameters};
         return writeEffectState (other, std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 100.0f});
     }},
    {"newer version",
     []
     {
         const EffectDescription newer{"VT Pitch", "VTPS", 2, pitchParameters};
         return writeEffectState (newer, std::vector<float>{0.0f, 0.0f, 0.0f, 1.0f, 100.0f});
     }},
    {"random bytes", [] { return randomBytes (90, 5); }},
};

class PitchDamagedState : public testing::TestWithParam<DamagedState>
{
};
} // namespace

TEST_P (PitchDamagedState, IsRefusedWithoutChangingAnything)
{
    auto plugin = loadPlugin (pitchBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    // The intact block does apply, so a refusal below is the damage's doing.
    const auto intact = validBlock();
    const auto wrappedIntact = wrapComponentState (intact.data(), intact.size());
    plugin->setStateInformation (wrappedIntact.getData(), int (wrappedIntact.getSize()));
    ASSERT_NEAR (getPlain (*plugin, pitchSemitones), 7.0f, 0.01f);

    for (int i = 0; i < numPitchParameters; ++i)
        setPlain (*plugin, i, someValues[size_t (i)]);
    const auto block = GetParam().make();
    const auto wrapped = wrapComponentState (block.data(), block.size());
    plugin->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    for (int i = 0; i < numPitchParameters; ++i)
        EXPECT_NEAR (getPlain (*plugin, i), someValues[size_t (i)], 0.05f) << pitchParameters[size_t (i)].id;
}

INSTANTIATE_TEST_SUITE_P (Blocks, PitchDamagedState, testing::ValuesIn (damagedStates),
                          [] (const testing::TestParamInfo<DamagedState>& info)
                          {
                              std::string name = info.param.name;
                              for (auto& c : name)
                                  if (!std::isalnum (static_cast<unsigned char> (c)))
                                      c = '_';
                              return name;
                          });

class PitchRates : public testing::TestWithParam<double>
{
};

// With no shift the output is the input delayed by what the plug-in reports, at full and half mix.
TEST_P (PitchRates, ReportsTheDelayTheSignalShows)
{
    const double rate = GetParam();
    auto plugin = loadPlugin (pitchBundle(), rate, 512);
    ASSERT_NE (plugin, nullptr);
    const int latency = settledLatency (*plugin);
    EXPECT_GT (latency, 0);
    EXPECT_LE (latency, int (0.015 * rate));

    for (float mix : {100.0f, 50.0f})
    {
        setPlain (*plugin, pitchMix, mix);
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
    auto plugin = loadPlugin (pitchBundle(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    setPlain (*plugin, pitchSemitones, -7.0f);
    setPlain (*plugin, pitchFine, 30.0f);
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

INSTANTIATE_TEST_SUITE_P (Hosts, PitchBlocks,
                          testing::Values (BlockCase{44100.0, 1}, BlockCase{48000.0, 37}, BlockCase{96000.0, 333},
                                           BlockCase{48000.0, 4096}),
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
        auto plugin = loadPlugin (pitchBundle(), rate, 512);
        setPlain (*plugin, pitchSemitones, 12.0f);
        setPlain (*plugin, pitchKeepFormants, keep ? 1.0f : 0.0f);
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
    auto plugin = loadPlugin (pitchBundle(), rate, blockSize);
    ASSERT_NE (plugin, nullptr);
    const auto voice = vowel (rate, 2.0, 160.0, adultVowel());
    std::vector<std::vector<float>> channels{voice, voice};

    const std::array<std::pair<int, float>, 7> moves{{{pitchSemitones, 12.0f}, {pitchFormant, -6.0f}, {pitchMix, 40.0f},
                                                      {pitchKeepFormants, 0.0f}, {pitchSemitones, -9.0f},
                                                      {pitchFine, 80.0f}, {pitchMix, 100.0f}}};
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (int start = 0, blockIndex = 0; start + blockSize <= int (voice.size()); start += blockSize, ++blockIndex)
    {
        if (blockIndex % 100 == 50 && blockIndex / 100 < int (moves.size()))
            setPlain (*plugin, moves[size_t (blockIndex / 100)].first, moves[size_t (blockIndex / 100)].second);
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
    for (const auto& setting : {Setting{12, 0, 1}, Setting{-12, 0, 1}, Setting{7, 4, 1}, Setting{-5, -5, 0}, Setting{0, 6, 1}})
        for (float peak : {0.99f, 0.01f})
        {
            auto plugin = loadPlugin (pitchBundle(), rate, 512);
            ASSERT_NE (plugin, nullptr);
            setPlain (*plugin, pitchSemitones, setting.semitones);
            setPlain (*plugin, pitchFormant, setting.formant);
            setPlain (*plugin, pitchKeepFormants, setting.keep);
            const auto voice = vowel (rate, 0.8, 150.0, adultVowel(), peak);
            std::vector<std::vector<float>> channels{voice, voice};
            processInBlocks (*plugin, channels, 512);
            const int from = int (0.3 * rate), length = int (0.4 * rate);
            SCOPED_TRACE (testing::Message() << setting.semitones << " st, formant " << setting.formant << ", peak " << peak);
            for (float s : channels[0])
                ASSERT_TRUE (std::isfinite (s));
            EXPECT_LE (peakOf (channels[0]), 1.0);
            const double levelDb = 20.0 * std::log10 (rmsOf (channels[0].data() + from, length) / rmsOf (voice.data() + from, length));
            EXPECT_NEAR (levelDb, 0.0, 6.0);
        }
}

TEST (PitchPlugin, OpensItsEditorWithThePitchDisplay)
{
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty()
        || juce::SystemStats::getEnvironmentVariable ("VEL_TEST_NO_DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "no X display (run under Xvfb to open plug-in editors)";

    auto plugin = loadPlugin (pitchBundle(), 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GE (editor->getHeight(), 200);
}
