/*
 * Host-side checks that any voice-effect plug-in must pass, driven by its EffectDescription table.
 * loadEffect opens the built bundle named after the effect, and each expect function loads its own
 * fresh instances. setPlainValue and getPlainValue convert between the table's plain units and the
 * host's normalised 0..1 values, choosing the mapping by each spec's kind, so the checks can state
 * values in table units. The state check builds blocks with writeEffectState and wraps them with
 * wrapComponentState before handing them to the plug-in. Gtest ASSERT macros return from the
 * enclosing function on failure, so a missing bundle or failed load ends that check early.
 */
#include "EffectPluginChecks.h"

#include "EffectState.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

namespace vel::effects::test
{
namespace
{
// The skew is applied only when the centre lies strictly between minimum and maximum; a centre on
// or outside a bound gives a linear range. setSkewForCentre makes the centre map to normalised
// 0.5. setPlainValue and getPlainValue both build the range here, so each inverts the other.
juce::NormalisableRange<float> rangeOf (const ParameterSpec& spec)
{
    juce::NormalisableRange<float> range (spec.minimum, spec.maximum, spec.step);
    if (spec.centre > spec.minimum && spec.centre < spec.maximum)
        range.setSkewForCentre (spec.centre);
    return range;
}

juce::File bundleOf (const EffectDescription& effect)
{
    return plugintest::pluginBundle ("vst", effect.name);
}
} // namespace

std::unique_ptr<juce::AudioPluginInstance> loadEffect (const EffectDescription& effect, double sampleRate,
                                                       int blockSize)
{
    // Callers must check for nullptr, as every check here does before using the instance.
    return plugintest::loadPlugin (bundleOf (effect), sampleRate, blockSize);
}

// index must be valid in both the table and the plug-in's parameter list; neither is checked here.
void setPlainValue (juce::AudioPluginInstance& plugin, const EffectDescription& effect, int index, float value)
{
    const auto& spec = effect.parameters[size_t (index)];
    float normalised = 0.0f;
    // A choice index is spread evenly over 0..1: with three choices, index 2 gives 1.0 and index 1
    // gives 0.5. The max with 1 keeps a single-choice parameter from dividing by zero. Any other
    // kind is a two-state value thresholded at 0.5.
    if (spec.kind == ParameterKind::continuous)
        normalised = rangeOf (spec).convertTo0to1 (value);
    else if (spec.kind == ParameterKind::choice)
        normalised = value / float (std::max<size_t> (1, spec.choices.size() - 1));
    else
        normalised = value >= 0.5f ? 1.0f : 0.0f;
    // The value goes straight to the parameter in normalised form, as a host automation write
    // would.
    plugin.getParameters()[index]->setValue (normalised);
}

float getPlainValue (juce::AudioPluginInstance& plugin, const EffectDescription& effect, int index)
{
    const auto& spec = effect.parameters[size_t (index)];
    const float normalised = plugin.getParameters()[index]->getValue();
    if (spec.kind == ParameterKind::continuous)
        return rangeOf (spec).convertFrom0to1 (normalised);
    if (spec.kind == ParameterKind::choice)
        return std::round (normalised * float (spec.choices.size() - 1));
    return normalised >= 0.5f ? 1.0f : 0.0f;
}

std::vector<float> plainValues (juce::AudioPluginInstance& plugin, const EffectDescription& effect)
{
    std::vector<float> values;
    // Only the table's parameters are read, so a bypass that the wrapper appends beyond them is
    // never included.
    for (int i = 0; i < int (effect.parameters.size()); ++i)
        values.push_back (getPlainValue (plugin, effect, i));
    return values;
}

void expectDescribedAndLaidOut (const EffectDescription& effect)
{
    // Stops here when the bundle was never built, rather than reporting a string of failed loads.
    ASSERT_TRUE (bundleOf (effect).isDirectory()) << bundleOf (effect).getFullPathName() << " was not built";
    const auto found = plugintest::describePlugin (bundleOf (effect));
    ASSERT_EQ (found.size(), 1);
    EXPECT_EQ (found[0]->name, effect.name);
    EXPECT_FALSE (found[0]->isInstrument);

    auto plugin = loadEffect (effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    EXPECT_EQ (plugin->getName(), effect.name);
    // The prepared state is released before the layout queries, so they are asked of an idle
    // instance.
    plugin->releaseResources();
    // Matching mono-in/mono-out and stereo-in/stereo-out must both be accepted.
    for (const auto& set : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        EXPECT_TRUE (plugin->checkBusesLayoutSupported (layout)) << set.getDescription();
    }
    juce::AudioProcessor::BusesLayout surround;
    surround.inputBuses.add (juce::AudioChannelSet::create5point1());
    surround.outputBuses.add (juce::AudioChannelSet::create5point1());
    // 5.1 in and out must be refused, as must mono in with stereo out below.
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (surround));
    juce::AudioProcessor::BusesLayout monoToStereo;
    monoToStereo.inputBuses.add (juce::AudioChannelSet::mono());
    monoToStereo.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (plugin->checkBusesLayoutSupported (monoToStereo));
}

void expectParametersMatchTable (const EffectDescription& effect)
{
    auto plugin = loadEffect (effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    const auto& parameters = plugin->getParameters();
    // The VST3 wrapper may add its own bypass after the table's parameters.
    ASSERT_GE (parameters.size(), int (effect.parameters.size()));
    ASSERT_LE (parameters.size(), int (effect.parameters.size()) + 1);
    for (int i = 0; i < int (effect.parameters.size()); ++i)
    {
        const auto& spec = effect.parameters[size_t (i)];
        auto* parameter = parameters[i];
        EXPECT_EQ (parameter->getName (64), spec.name);
        // Tolerance is 0.1% of the span plus 1e-6, so it stays above zero even for a span of 0; a
        // span of 100 allows 0.1.
        EXPECT_NEAR (getPlainValue (*plugin, effect, i), spec.defaultValue, 1e-3 * (spec.maximum - spec.minimum) + 1e-6)
            << spec.id << " starts at its default";
        if (spec.kind == ParameterKind::continuous)
        {
            EXPECT_EQ (parameter->getLabel(), spec.unit) << spec.id;
            const float span = spec.maximum - spec.minimum;
            // The texts shown at normalised 0 and 1 are parsed back as numbers and must sit within
            // 1% of the span of the bounds; for 20..20000 that allows about 200. Parameters of the
            // two-state kind are checked only by name and default.
            EXPECT_NEAR (parameter->getText (0.0f, 64).getFloatValue(), spec.minimum, 0.01f * span) << spec.id;
            EXPECT_NEAR (parameter->getText (1.0f, 64).getFloatValue(), spec.maximum, 0.01f * span) << spec.id;
        }
        else if (spec.kind == ParameterKind::choice)
        {
            EXPECT_EQ (parameter->getText (0.0f, 64), *spec.choices.begin()) << spec.id;
            EXPECT_EQ (parameter->getText (1.0f, 64), *(spec.choices.end() - 1)) << spec.id;
        }
    }
}

void expectStateRoundTripAndRefusal (const EffectDescription& effect, const std::vector<float>& someValues)
{
    auto source = loadEffect (effect, 48000.0, 512);
    auto target = loadEffect (effect, 48000.0, 512);
    ASSERT_TRUE (source != nullptr && target != nullptr);
    // Only the first someValues.size() parameters are set; the rest keep their defaults.
    for (int i = 0; i < int (someValues.size()); ++i)
        setPlainValue (*source, effect, i, someValues[size_t (i)]);
    juce::MemoryBlock state;
    source->getStateInformation (state);
    // The block from getStateInformation is already in the host's wrapped form, so it is passed on
    // unchanged, unlike the hand-made blocks below.
    target->setStateInformation (state.getData(), int (state.getSize()));
    const auto restored = plainValues (*target, effect);
    for (int i = 0; i < int (someValues.size()); ++i)
    {
        const auto& spec = effect.parameters[size_t (i)];
        EXPECT_NEAR (restored[size_t (i)], someValues[size_t (i)], 1e-3 * (spec.maximum - spec.minimum)) << spec.id;
    }

    // Damaged blocks: the target keeps what it has.
    const auto valid = writeEffectState (effect, restored);
    std::vector<std::pair<const char*, std::vector<std::uint8_t>>> damaged{
        {"empty", {}},
        {"truncated", std::vector<std::uint8_t> (valid.begin(), valid.end() - 5)},
        {"random", plugintest::randomBytes (valid.size(), 7)},
    };
    auto flipped = valid;
    // Flips one bit in the middle byte, leaving the size and the rest of the block intact.
    flipped[flipped.size() / 2] ^= 0x20;
    damaged.emplace_back ("one bit flipped", flipped);
    // Same version and parameters, only the state tag changed.
    const EffectDescription otherTag{effect.name, "VTXX", effect.stateVersion, effect.parameters};
    damaged.emplace_back ("another effect's tag", writeEffectState (otherTag, restored));
    const EffectDescription newer{effect.name, effect.stateTag, effect.stateVersion + 1, effect.parameters};
    damaged.emplace_back ("newer version", writeEffectState (newer, restored));
    // All damaged blocks go to the same target in turn, so each one must leave the values exactly
    // as restored (within 1e-6), not merely close to them.
    for (const auto& [name, block] : damaged)
    {
        const auto wrapped = plugintest::wrapComponentState (block.data(), block.size());
        target->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
        const auto after = plainValues (*target, effect);
        for (int i = 0; i < int (after.size()); ++i)
            EXPECT_NEAR (after[size_t (i)], restored[size_t (i)], 1e-6f)
                << name << ", " << effect.parameters[size_t (i)].id;
    }
    // And an intact hand-made block does apply, so the refusals above are not a plug-in that
    // ignores every block.
    std::vector<float> defaults;
    for (const auto& spec : effect.parameters)
        defaults.push_back (spec.defaultValue);
    // This proves the block was applied only for parameters whose restored value differs from its
    // default.
    const auto block = writeEffectState (effect, defaults);
    const auto wrapped = plugintest::wrapComponentState (block.data(), block.size());
    target->setStateInformation (wrapped.getData(), int (wrapped.getSize()));
    const auto applied = plainValues (*target, effect);
    for (int i = 0; i < int (applied.size()); ++i)
        EXPECT_NEAR (applied[size_t (i)], defaults[size_t (i)],
                     1e-3 * (effect.parameters[size_t (i)].maximum - effect.parameters[size_t (i)].minimum))
            << effect.parameters[size_t (i)].id;
}

void expectEditorOpens (const EffectDescription& effect)
{
    // Skips when DISPLAY is empty or VEL_TEST_NO_DISPLAY is set.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() ||
        juce::SystemStats::getEnvironmentVariable ("VEL_TEST_NO_DISPLAY", {}).isNotEmpty())
        GTEST_SKIP() << "no X display (run under Xvfb to open plug-in editors)";
    auto plugin = loadEffect (effect, 48000.0, 512);
    ASSERT_NE (plugin, nullptr);
    ASSERT_TRUE (plugin->hasEditor());
    // The editor is declared after the plug-in, so it is destroyed first when the function
    // returns.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_GT (editor->getWidth(), 0);
    EXPECT_GT (editor->getHeight(), 0);
}

void processWithPlugin (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels, int blockSize)
{
    plugintest::processInBlocks (plugin, channels, blockSize);
}

} // namespace vel::effects::test
