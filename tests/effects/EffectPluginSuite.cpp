/*
 * The shared host-side test suite for the voice-effect plug-ins, run once per EffectPluginCase. It
 * loads the built VST3 named in the case's EffectDescription and moves its parameters in plain
 * units. setPlainValue and getPlainValue work through each parameter's own text, while heldValues
 * computes the value from the table's range. applySettled sets a whole setting and resets the
 * plug-in before any signal is measured, so each signal test calls it first. Every test loads
 * fresh instances, and the state, latency and signal tests compare what the plug-in does against
 * the parameter table and against itself.
 */
#include "EffectPluginSuite.h"

#include "EffectState.h"
#include "PluginHost.h"
#include "PrivateDisplay.h"
#include "VoiceSignals.h"

#include <cctype>
#include <cmath>

namespace vel::effects::test
{
using namespace vel::plugintest;

std::unique_ptr<juce::AudioPluginInstance> loadEffect (const EffectDescription& effect, double sampleRate,
                                                       int blockSize)
{
    return loadPlugin (pluginBundle ("vst", effect.name), sampleRate, blockSize);
}

namespace
{
// Choices and switches show words: their plain value is the step.
bool isStepped (const juce::AudioProcessorParameter& parameter)
{
    // Step counts of 2 to 99 count as stepped. Counts of 0, 1 and 100 or more, as a continuous
    // parameter's large step count would be, go through text instead.
    return parameter.getNumSteps() > 1 && parameter.getNumSteps() < 100;
}
} // namespace

void setPlainValue (juce::AudioPluginInstance& plugin, int index, float value)
{
    auto* parameter = plugin.getParameters()[index];
    // A stepped value is its index over the last index, so choice 1 of three gives 0.5 and a
    // switch's 1 gives 1.0. Any other value is written with four decimals and parsed by the
    // parameter, so the plug-in's own skew decides where it lands.
    const float normalised = isStepped (*parameter) ? value / float (parameter->getNumSteps() - 1)
                                                    : parameter->getValueForText (juce::String (value, 4));
    parameter->setValueNotifyingHost (normalised);
}

float getPlainValue (juce::AudioPluginInstance& plugin, int index)
{
    auto* parameter = plugin.getParameters()[index];
    if (isStepped (*parameter))
        return float (juce::roundToInt (parameter->getValue() * float (parameter->getNumSteps() - 1)));
    // Parses the leading number of the parameter's own text, so the unit suffix is dropped and the
    // value is only as precise as the text shows.
    return parameter->getText (parameter->getValue(), 64).getFloatValue();
}

// Takes the plug-in's first parameters to be the table's, in table order, and maps them without
// going through text.
std::vector<float> heldValues (juce::AudioPluginInstance& plugin, const EffectDescription& effect)
{
    std::vector<float> values;
    for (int i = 0; i < int (effect.parameters.size()); ++i)
    {
        const auto& spec = effect.parameters[size_t (i)];
        const float normalised = plugin.getParameters()[i]->getValue();
        if (spec.kind == ParameterKind::continuous)
        {
            juce::NormalisableRange<float> range (spec.minimum, spec.maximum, spec.step);
            // The skew is used only for a centre strictly inside the range, the same rule the
            // parameter test applies at half travel.
            if (spec.centre > spec.minimum && spec.centre < spec.maximum)
                range.setSkewForCentre (spec.centre);
            values.push_back (range.convertFrom0to1 (normalised));
        }
        else if (spec.kind == ParameterKind::choice)
        {
            // For example, four choices at normalised 0.67 gives round(2.01) = 2.
            values.push_back (std::round (normalised * float (spec.choices.size() - 1)));
        }
        else
        {
            // A switch reads as on from halfway up.
            values.push_back (normalised >= 0.5f ? 1.0f : 0.0f);
        }
    }
    return values;
}

void applySettled (juce::AudioPluginInstance& plugin, const std::vector<float>& values, int blockSize)
{
    for (int i = 0; i < int (values.size()); ++i)
        setPlainValue (plugin, i, values[size_t (i)]);
    // Parameter changes reach the processor with the first block; a reset then starts the sound
    // from the set values rather than gliding to them.
    std::vector<std::vector<float>> warmUp (size_t (plugin.getTotalNumInputChannels()),
                                            std::vector<float> (size_t (blockSize), 0.0f));
    // Each input channel gets one block of silence, enough to carry the new values into the
    // processor before the reset.
    processInBlocks (plugin, warmUp, blockSize);
    plugin.reset();
}

int reportedLatency (juce::AudioPluginInstance& plugin)
{
    // Runs the message loop for 100 ms first, so messages the plug-in has posted, such as a
    // latency change, are handled before the value is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (100);
    return plugin.getLatencySamples();
}

namespace
{
std::vector<float> defaultsOf (const EffectDescription& effect)
{
    std::vector<float> values;
    for (const auto& spec : effect.parameters)
        values.push_back (spec.defaultValue);
    return values;
}

// Reads through each parameter's text, so these values carry that text's rounding, which
// expectValues allows for.
std::vector<float> plainValues (juce::AudioPluginInstance& plugin, const EffectDescription& effect)
{
    std::vector<float> values;
    for (int i = 0; i < int (effect.parameters.size()); ++i)
        values.push_back (getPlainValue (plugin, i));
    return values;
}

// Walks the length of expected, so actual must be at least that long. The context names the case
// in each failure message.
void expectValues (const std::vector<float>& actual, const std::vector<float>& expected,
                   const EffectDescription& effect, const char* context)
{
    for (size_t i = 0; i < expected.size(); ++i)
    {
        const auto& spec = effect.parameters[i];
        // The editor shows values to about three figures.
        const float tolerance = std::max (0.01f, 0.005f * std::abs (expected[i]));
        EXPECT_NEAR (actual[i], expected[i], tolerance) << context << ": " << spec.id;
    }
}

// The two channels differ in pitch (130 Hz and 190 Hz) and in level, the right peaking at 0.7 of
// the left.
std::vector<std::vector<float>> stereoVowel (double rate, double seconds, float peak)
{
    const auto left = vowel (rate, seconds, 130.0, adultVowel(), peak);
    const auto right = vowel (rate, seconds, 190.0, adultVowel(), 0.7f * peak);
    return {left, right};
}

// Gives the largest jump between neighbouring samples from index from onward. It starts at 1 at
// the earliest so that n - 1 stays in range.
float largestStep (const std::vector<float>& signal, size_t from)
{
    float step = 0.0f;
    for (size_t n = std::max<size_t> (1, from); n < signal.size(); ++n)
        step = std::max (step, std::abs (signal[n] - signal[n - 1]));
    return step;
}
} // namespace

TEST_P (EffectPlugin, IsDescribedAndTakesMonoOrStereoOnly)
{
    const auto& effect = *GetParam().effect;
    const auto bundle = pluginBundle ("vst", effect.name);
    ASSERT_TRUE (bundle.isDirectory()) << bundle.getFullPathName() << " was not built";
    const auto found = describePlugin (bundle);
    // The bundle must hold exactly one plug-in description, or the checks below could look at the
    // wrong one.
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, effect.name);
    EXPECT_EQ (found[0]->manufacturerName, "VT");
    EXPECT_FALSE (found[0]->isInstrument);

    auto plugin = loadEffect (effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), effect.name);
    // A running instance only checks that a layout exists in VST3; stopped, it asks the plug-in.
    plugin->releaseResources();
    using Set = juce::AudioChannelSet;
    // Builds a layout with one input bus and one output bus.
    const auto layout = [] (const Set& in, const Set& out)
    {
        juce::AudioProcessor::BusesLayout l;
        l.inputBuses.add (in);
        l.outputBuses.add (out);
        return l;
    };
    // Mono and stereo with matching sides are accepted. 5.1, and mono in with stereo out, must be
    // refused.
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::mono())));
    EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout (Set::stereo(), Set::stereo())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::create5point1(), Set::create5point1())));
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (layout (Set::mono(), Set::stereo())));
}

TEST_P (EffectPlugin, ParametersFollowTheTable)
{
    const auto& effect = *GetParam().effect;
    auto plugin = loadEffect (effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    // The VST3 wrapper may add its own bypass after the table's parameters, and nothing else.
    ASSERT_GE (parameters.size(), int (effect.parameters.size()));
    ASSERT_LE (parameters.size(), int (effect.parameters.size()) + 1);
    for (int i = 0; i < int (effect.parameters.size()); ++i)
    {
        const auto& spec = effect.parameters[size_t (i)];
        auto* parameter = parameters[i];
        SCOPED_TRACE (spec.id);
        EXPECT_EQ (parameter->getName (64), spec.name);
        // A freshly loaded instance already sits at the table's default.
        EXPECT_NEAR (getPlainValue (*plugin, i), spec.defaultValue, 1.0e-3);
        switch (spec.kind)
        {
            case ParameterKind::continuous:
                EXPECT_EQ (parameter->getLabel(), spec.unit);
                // The text at both ends of the travel parses to the table's minimum and maximum.
                EXPECT_NEAR (parameter->getText (0.0f, 64).getFloatValue(), spec.minimum, 1.0e-3);
                EXPECT_NEAR (parameter->getText (1.0f, 64).getFloatValue(), spec.maximum, 1.0e-3);
                // The middle of the travel sits where the table puts it.
                if (spec.centre > spec.minimum && spec.centre < spec.maximum)
                {
                    // The tolerance is 1% of the centre, so a centre of 1000 Hz must read between
                    // 990 and 1010 at half travel.
                    EXPECT_NEAR (parameter->getText (0.5f, 64).getFloatValue(), spec.centre, 0.01 * spec.centre);
                }
                break;
            case ParameterKind::choice:
            {
                // This is an ASSERT so that a wrong count stops the test before the loop below
                // reads texts at wrong positions.
                ASSERT_EQ (parameter->getNumSteps(), int (spec.choices.size()));
                int index = 0;
                for (const char* choice : spec.choices)
                {
                    // The index over the last index, so three choices are read at 0, 0.5 and 1.
                    const float normalised = float (index++) / float (spec.choices.size() - 1);
                    EXPECT_EQ (parameter->getText (normalised, 64), choice);
                }
                break;
            }
            case ParameterKind::toggle:
                EXPECT_EQ (parameter->getNumSteps(), 2);
                break;
        }
    }
}

TEST_P (EffectPlugin, StateComesBackWholeAndDamagedStateChangesNothing)
{
    const auto& effect = *GetParam().effect;
    const auto& someValues = GetParam().someValues;
    auto source = loadEffect (effect, 48000.0, 512);
    auto target = loadEffect (effect, 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);

    for (int i = 0; i < int (someValues.size()); ++i)
        setPlainValue (*source, i, someValues[size_t (i)]);
    // The values are checked on the source first, so a failure labelled "restored" points at the
    // state and not at setting.
    expectValues (plainValues (*source, effect), someValues, effect, "set");
    juce::MemoryBlock state;
    source->getStateInformation (state);
    target->setStateInformation (state.getData(), int (state.getSize()));
    expectValues (plainValues (*target, effect), someValues, effect, "restored");

    // Damaged blocks, each refused whole: the target keeps someValues.
    const auto defaults = defaultsOf (effect);
    // A block written from the defaults is the base that each damaged block below alters. Because
    // the defaults differ from someValues, a block that wrongly applies shows up.
    const auto valid = writeEffectState (effect, defaults);
    auto outOfRange = defaults;
    // Parameter 0 goes one unit past its maximum; for a choice that is an index past the list.
    outOfRange[0] = effect.parameters[0].maximum + 1.0f;
    auto notANumber = defaults;
    notANumber.back() = std::nanf ("");
    const EffectDescription otherTag{effect.name, "VTXX", effect.stateVersion, effect.parameters};
    const EffectDescription newer{effect.name, effect.stateTag, effect.stateVersion + 1, effect.parameters};
    // Drops the last parameter through the span's first(), giving a block with one value too few.
    const EffectDescription missingLast{effect.name, effect.stateTag, effect.stateVersion,
                                        effect.parameters.first (effect.parameters.size() - 1)};
    auto truncated = valid;
    // Cuts the last three bytes off.
    truncated.resize (truncated.size() - 3);
    auto flipped = valid;
    // Flips one bit of the middle byte.
    flipped[flipped.size() / 2] ^= 0x20;

    using Damaged = std::pair<const char*, std::vector<std::uint8_t>>;
    const Damaged everyEffect[] = {
        {"empty", {}},
        {"truncated", truncated},
        {"one byte changed", flipped},
        {"value out of range", writeEffectState (effect, outOfRange)},
        {"value not a number", writeEffectState (effect, notANumber)},
        {"another plug-in's tag", writeEffectState (otherTag, defaults)},
        {"newer version", writeEffectState (newer, defaults)},
        {"a parameter missing", writeEffectState (missingLast, defaults)},
        {"random bytes", randomBytes (valid.size(), 17)},
    };
    // Copied into a vector so the cases below can be appended.
    std::vector<Damaged> damaged (std::begin (everyEffect), std::end (everyEffect));
    // Past the end of a range, continuous as well as a list's, whichever comes first in the table.
    for (size_t i = 1; i < effect.parameters.size(); ++i)
    {
        if (effect.parameters[i].kind == ParameterKind::continuous &&
            effect.parameters[0].kind != ParameterKind::continuous)
        {
            auto beyond = defaults;
            beyond[i] = effect.parameters[i].maximum + 1.0f;
            damaged.emplace_back ("a continuous value out of range", writeEffectState (effect, beyond));
            break;
        }
    }
    // A switch is on or off: a stored half is damage, not a setting to round.
    for (size_t i = 0; i < effect.parameters.size(); ++i)
    {
        if (effect.parameters[i].kind == ParameterKind::toggle)
        {
            auto halfOn = defaults;
            halfOn[i] = 0.5f;
            damaged.emplace_back ("a switch half on", writeEffectState (effect, halfOn));
            break;
        }
    }
    for (const auto& [name, block] : damaged)
    {
        // Every damaged block is wrapped the same way as the intact one at the end, so only the
        // inner bytes differ between the cases.
        const auto wrapped = wrapComponentState (block.data(), block.size());
        target->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
        // The target was restored to someValues above. Each refusal must leave it there, so the
        // next case starts from the same place.
        expectValues (plainValues (*target, effect), someValues, effect, name);
    }

    // And the intact block of the same shape does apply, so the refusals above are the damage's.
    const auto wrapped = wrapComponentState (valid.data(), valid.size());
    target->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    expectValues (plainValues (*target, effect), defaults, effect, "intact");
}

TEST_P (EffectPlugin, ReportedLatencyIsTheDelayHeard)
{
    const auto& effect = *GetParam().effect;
    const auto& passThrough = GetParam().passThrough;
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        auto plugin = loadEffect (effect, rate, 512);
        ASSERT_NE (plugin, nullptr);
        // With no pass-through setting given, the defaults are used.
        applySettled (*plugin, passThrough.empty() ? defaultsOf (effect) : passThrough, 512);
        const int latency = reportedLatency (*plugin);
        // A click quiet enough that no dynamics act on it.
        std::vector<std::vector<float>> channels (2, std::vector<float> (8192, 0.0f));
        // A single sample at index 1000 in both channels.
        channels[0][1000] = channels[1][1000] = 0.05f;
        processInBlocks (*plugin, channels, 512);
        const auto& out = channels[0];
        // The peak is taken by magnitude, so a click whose polarity is inverted is still found.
        // Ties go to the first largest sample.
        const auto peak =
            std::max_element (out.begin(), out.end(), [] (float a, float b) { return std::abs (a) < std::abs (b); });
        // For example, a reported latency of 64 needs the peak at sample 1064.
        EXPECT_EQ (int (peak - out.begin()) - 1000, latency) << rate;
        // The click must also come out at its own level, within 1e-4.
        EXPECT_NEAR (*peak, 0.05f, 1.0e-4f) << rate;
    }
}

TEST_P (EffectPlugin, OpensItsEditor)
{
    std::string noDisplay;
    // When no display is available, the reason is written to noDisplay and the test stops with it.
    ASSERT_TRUE (vel::testsupport::ensureDisplay (noDisplay)) << noDisplay;
    auto plugin = loadEffect (*GetParam().effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    // Locals are destroyed in reverse order, so this editor is deleted before the plug-in that
    // made it.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), 300);
    EXPECT_GT (editor->getHeight(), 150);
}

TEST_P (EffectPlugin, SoundsTheSameAtEveryBlockSize)
{
    const auto& effectPointer = GetParam().effect;
    const auto& someValues = GetParam().someValues;
    for (double rate : {44100.0, 48000.0, 96000.0})
    {
        std::vector<std::vector<float>> reference;
        // 512 goes first and becomes the reference. Sizes of 1, 37 and 333 do not divide 512, and
        // 4096 is larger than it.
        for (int blockSize : {512, 1, 37, 333, 4096})
        {
            auto plugin = loadEffect (*effectPointer, rate, blockSize);
            ASSERT_NE (plugin, nullptr);
            // Each instance is settled at its own block size, so every run starts from the same
            // state.
            applySettled (*plugin, someValues, blockSize);

            auto channels = stereoVowel (rate, 0.6, 0.5f);
            processInBlocks (*plugin, channels, blockSize);
            for (const auto& channel : channels)
            {
                for (float s : channel)
                    ASSERT_TRUE (std::isfinite (s));
                // Output must have some level, so that two silent runs cannot match by being
                // silent.
                EXPECT_GT (rmsOf (channel.data(), int (channel.size())), 1.0e-3) << "not silent";
            }
            // The reference is kept per rate, since output at different rates is not expected to
            // match.
            if (reference.empty())
            {
                reference = channels;
                continue;
            }
            float worst = 0.0f;
            for (size_t c = 0; c < 2; ++c)
                for (size_t n = 0; n < channels[c].size(); ++n)
                    worst = std::max (worst, std::abs (channels[c][n] - reference[c][n]));
            // Any sample more than 1e-4 from the reference fails the case.
            EXPECT_LT (worst, 1.0e-4f) << rate << " Hz, blocks of " << blockSize;
        }
    }
}

TEST_P (EffectPlugin, ControlsThrownWhilePlayingDoNotClick)
{
    // Each continuous control thrown end to end and back while a steady tone plays: no
    // sample-to-sample jump bigger than the tone makes at either end setting held.
    const auto& effect = *GetParam().effect;
    constexpr double rate = 48000.0;
    constexpr int block = 64;
    // 1.2 s at 48 kHz is 57600 samples, exactly 900 blocks of 64, so every slice below is a whole
    // block.
    std::vector<float> tone (size_t (1.2 * rate));
    for (size_t n = 0; n < tone.size(); ++n)
        tone[n] = float (0.25 * std::sin (2.0 * juce::MathConstants<double>::pi * 233.0 * double (n) / rate));

    // Plays the tone through a fresh instance with parameter index settled at first. It moves the
    // parameter to second at sample switchAt and back to first at twice that sample.
    const auto run = [&] (int index, float first, float second, int switchAt)
    {
        auto plugin = loadEffect (effect, rate, block);
        auto values = defaultsOf (effect);
        values[size_t (index)] = first;
        applySettled (*plugin, values, block);
        std::vector<std::vector<float>> channels{tone};
        auto& signal = channels[0];
        for (size_t start = 0; start < signal.size(); start += block)
        {
            // A switchAt of -1 never matches a block start, which gives a run with the value held
            // all the way through.
            if (int (start) == switchAt)
                setPlainValue (*plugin, index, second);
            if (int (start) == 2 * switchAt)
                setPlainValue (*plugin, index, first);
            std::vector<std::vector<float>> part{
                {signal.begin() + long (start), signal.begin() + long (start + block)}};
            processInBlocks (*plugin, part, block);
            std::copy (part[0].begin(), part[0].end(), signal.begin() + long (start));
        }
        // The first 0.2 s (9600 samples) is skipped from the jump search.
        return largestStep (signal, size_t (0.2 * rate));
    };

    for (int i = 0; i < int (effect.parameters.size()); ++i)
    {
        const auto& spec = effect.parameters[size_t (i)];
        if (spec.kind != ParameterKind::continuous)
            continue;
        // At 48 kHz this is 19200, a multiple of 64, so the switch lands on a block start at 0.4 s
        // and the return at 0.8 s.
        const int switchAt = 0.4 * rate / block * block;
        // The baseline is the larger jump of the two runs with the value held at either end.
        const float held = std::max (run (i, spec.minimum, spec.minimum, -1), run (i, spec.maximum, spec.maximum, -1));
        // The thrown run may jump at most 25% more than that baseline.
        EXPECT_LE (run (i, spec.minimum, spec.maximum, switchAt), 1.25f * held) << spec.id;
    }
}

TEST_P (EffectPlugin, LoudAndQuietVoicesNeitherClipNorVanish)
{
    const auto& effect = *GetParam().effect;
    auto settings = GetParam().inUse;
    // With no in-use settings given, only the defaults are tried.
    if (settings.empty())
        settings.push_back (defaultsOf (effect));
    for (size_t s = 0; s < settings.size(); ++s)
    {
        // One voice near full scale and one 40 dB below it.
        for (float peak : {0.99f, 0.01f})
        {
            auto plugin = loadEffect (effect, 48000.0, 512);
            ASSERT_NE (plugin, nullptr);
            applySettled (*plugin, settings[s], 512);
            auto channels = stereoVowel (48000.0, 1.0, peak);
            // An untouched copy of the input, kept to measure the change in level against.
            const auto in = channels;
            processInBlocks (*plugin, channels, 512);
            for (size_t c = 0; c < 2; ++c)
            {
                for (float v : channels[c])
                    ASSERT_TRUE (std::isfinite (v));
                // No output sample may go above full scale.
                EXPECT_LE (peakOf (channels[c]), 1.0) << "setting " << s << ", peak " << peak;
                // The change is measured on RMS, so output at half the input's RMS gives about
                // -6.02 dB.
                const double change = 20.0 * std::log10 (rmsOf (channels[c].data(), int (channels[c].size())) /
                                                         rmsOf (in[c].data(), int (in[c].size())));
                // The level may fall no further than the case allows and may rise by less than 20
                // dB.
                EXPECT_GT (change, GetParam().lowestGainDb) << "setting " << s << ", peak " << peak;
                EXPECT_LT (change, 20.0) << "setting " << s << ", peak " << peak;
            }
        }
    }
}

std::string effectCaseName (const testing::TestParamInfo<EffectPluginCase>& info)
{
    std::string name;
    // Only letters and digits are kept, as gtest requires of parameter names.
    for (const char* c = info.param.effect->name; *c != 0; ++c)
        if (std::isalnum (static_cast<unsigned char> (*c)))
            name += *c;
    return name;
}

// gtest prints a parameter with this in its messages, so a case shows as its plug-in's name.
void PrintTo (const EffectPluginCase& effectCase, std::ostream* out)
{
    *out << effectCase.effect->name;
}

} // namespace vel::effects::test
