// The "Internal" plug-in format: its seven types in order, creation by name, the wrapper's
// description, and the forwarding processors with their slots loaded and empty.
#include "ComponentSlots.h"
#include "DenoisePlugins.h"
#include "EngineTestSupport.h"
#include "InternalPlugin.h"
#include "InternalPluginFormat.h"
#include "MpPlugin.h"

#include <gtest/gtest.h>

namespace vel::enginetest
{

namespace
{
// JUCE's const char* constructor expects ASCII, so non-ASCII names are built by reading the bytes
// as UTF-8.
juce::String utf8 (const char* text)
{
    return juce::String (juce::CharPointer_UTF8 (text));
}

// "降噪" followed by the letter.
juce::String noiseName (const char* letter)
{
    return utf8 ("\xe9\x99\x8d\xe5\x99\xaa") + letter;
}

// Asks the format by name and format name only, at 48 kHz with 512-sample blocks. On refusal the
// result is null and error holds the reason.
std::unique_ptr<juce::AudioPluginInstance> create (engine::InternalPluginFormat& format, const juce::String& name,
                                                   juce::String& error)
{
    juce::PluginDescription asked;
    asked.name = name;
    asked.pluginFormatName = "Internal";
    return format.createInstanceFromDescription (asked, 48000.0, 512, error);
}

// Each channel carries the same sine at 0.05 rad per sample, with amplitude 0.5 + 0.1 × channel:
// channel 0 peaks at 0.5 and channel 3 at 0.8. Because the channels differ, a signal routed to the
// wrong channel shows up.
juce::AudioBuffer<float> ramp (int channels, int samples)
{
    juce::AudioBuffer<float> buffer (channels, samples);
    for (int ch = 0; ch < channels; ++ch)
        for (int i = 0; i < samples; ++i)
            buffer.setSample (ch, i, std::sin (0.05f * (float) i) * (0.5f + 0.1f * (float) ch));
    return buffer;
}
} // namespace

TEST (InternalPluginFormat, OffersSevenTypesInTheFixedOrder)
{
    engine::InternalPluginFormat format;
    const auto& types = format.builtInTypes();
    // Exactly seven, compared by position: two I/O nodes with no channels of their own, then four
    // mono reducers, then one stereo effect.
    ASSERT_EQ (types.size(), 7);

    const juce::String names[] = {utf8 ("\xe9\xba\xa6\xe5\x85\x8b\xe9\xa3\x8e\xe5\xa3\xb0\xe9\x9f\xb3"),
                                  utf8 ("\xe8\xbe\x93\xe5\x87\xba\xe5\x88\xb0\xe6\x92\xad\xe6\x94\xbe\xe6\x88\x96\xe5"
                                        "\xbd\x95\xe9\x9f\xb3"),
                                  noiseName ("A"),
                                  noiseName ("B"),
                                  noiseName ("C"),
                                  noiseName ("D"),
                                  utf8 ("\xe5\x8f\xa6\xe7\xb1\xbb\xe5\x8f\x98\xe5\xa3\xb0")};
    const char* categories[] = {"I/O devices", "I/O devices", "Effect", "Effect", "Effect", "Effect", "Effect"};
    const int channels[] = {0, 0, 1, 1, 1, 1, 2};

    for (int i = 0; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (types[i].name, names[i]);
        EXPECT_EQ (types[i].fileOrIdentifier, names[i]);
        EXPECT_EQ (types[i].category, categories[i]);
        EXPECT_EQ (types[i].pluginFormatName, "Internal");
        EXPECT_EQ (types[i].numInputChannels, channels[i]);
        EXPECT_EQ (types[i].numOutputChannels, channels[i]);
    }
    // Version and manufacturer are checked on the first entry only.
    EXPECT_EQ (types[0].version, "1.0");
    EXPECT_EQ (types[0].manufacturerName, "JUCE");

    // Nothing can be scanned and the search path yields nothing; the fourth type is reported
    // present and needing no rescan.
    EXPECT_FALSE (format.canScanForPlugins());
    EXPECT_TRUE (format.searchPathsForPlugins (juce::FileSearchPath ("/tmp"), true, true).isEmpty());
    EXPECT_TRUE (format.doesPluginStillExist (types[3]));
    EXPECT_FALSE (format.pluginNeedsRescanning (types[3]));
}

TEST (InternalPluginFormat, CreatesByNameIgnoringCaseAndRefusesUnknownNames)
{
    engine::InternalPluginFormat format;
    juce::String error;

    // A lowercase letter still finds the second reducer, and success leaves error empty.
    auto b = create (format, noiseName ("b"), error);
    ASSERT_NE (b, nullptr);
    EXPECT_EQ (error, juce::String());
    auto* wrapper = dynamic_cast<engine::InternalPlugin*> (b.get());
    ASSERT_NE (wrapper, nullptr);
    // Effects come wrapped in InternalPlugin, with the concrete processor inside.
    EXPECT_NE (dynamic_cast<engine::DenoisePluginB*> (&wrapper->getInner()), nullptr);

    // The input node name yields a graph I/O processor directly, named as asked, with no wrapper.
    auto input = create (format, format.inputNodeName(), error);
    ASSERT_NE (dynamic_cast<juce::AudioProcessorGraph::AudioGraphIOProcessor*> (input.get()), nullptr);
    EXPECT_TRUE (dynamic_cast<juce::AudioProcessorGraph::AudioGraphIOProcessor*> (input.get())->isInput());
    EXPECT_EQ (input->getName(), format.inputNodeName());

    // Each refused name must produce exactly this message. error is cleared first so a message
    // left from an earlier call cannot pass the check. An empty name and a fifth letter are
    // refused just like foreign names.
    for (const auto& unknown : {juce::String ("Audio Input"), noiseName ("E"), juce::String(), juce::String ("VT-DN")})
    {
        SCOPED_TRACE (unknown);
        error.clear();
        EXPECT_EQ (create (format, unknown, error), nullptr);
        EXPECT_EQ (error, "Invalid internal plugin name");
    }
}

TEST (InternalPluginFormat, NodesWorkInAGraphUnderTheirNames)
{
    engine::InternalPluginFormat format;
    juce::AudioProcessorGraph graph;
    // Four channels each way, which is what the I/O nodes then report.
    graph.setPlayConfigDetails (4, 4, 48000.0, 256);

    juce::String error;
    auto in = graph.addNode (create (format, format.inputNodeName(), error));
    auto out = graph.addNode (create (format, format.outputNodeName(), error));
    auto denoise = graph.addNode (create (format, noiseName ("C"), error));
    ASSERT_TRUE (in != nullptr && out != nullptr && denoise != nullptr);
    // Only input 0 feeds the reducer, and it feeds only output 1, so output 0 has no source.
    graph.addConnection ({{in->nodeID, 0}, {denoise->nodeID, 0}});
    graph.addConnection ({{denoise->nodeID, 0}, {out->nodeID, 1}});
    graph.prepareToPlay (48000.0, 256);

    // The same description is filled twice; the second call overwrites the name and channel
    // counts.
    juce::PluginDescription d;
    dynamic_cast<juce::AudioPluginInstance*> (in->getProcessor())->fillInPluginDescription (d);
    EXPECT_EQ (d.name, format.inputNodeName());
    EXPECT_EQ (d.numOutputChannels, 4);
    dynamic_cast<juce::AudioPluginInstance*> (out->getProcessor())->fillInPluginDescription (d);
    EXPECT_EQ (d.name, format.outputNodeName());
    EXPECT_EQ (d.numInputChannels, 4);

    // No component loaded: the noise reducer passes input 0 to output 1.
    auto buffer = ramp (4, 256);
    const auto original = ramp (4, 256);
    juce::MidiBuffer midi;
    graph.processBlock (buffer, midi);
    // Copied within float rounding, while the unconnected output 0 must be exactly silent.
    EXPECT_LT (maxAbsDifference (buffer.getReadPointer (1), original.getReadPointer (0), 256), 1e-7);
    EXPECT_EQ (rms (buffer.getReadPointer (0), 256), 0.0);
}

TEST (InternalPlugin, DescribesItsInnerProcessor)
{
    engine::InternalPlugin a (std::make_unique<engine::DenoisePluginA>());
    const auto d = a.getPluginDescription();
    EXPECT_EQ (d.name, noiseName ("A"));
    EXPECT_EQ (d.descriptiveName, noiseName ("A"));
    EXPECT_EQ (d.fileOrIdentifier, noiseName ("A"));
    EXPECT_EQ (d.category, "Effect");
    EXPECT_EQ (d.pluginFormatName, "Internal");
    EXPECT_EQ (d.manufacturerName, "JUCE");
    EXPECT_EQ (d.version, "1.0.0");
    // The unique id is the name's hash, so equal names give equal ids.
    EXPECT_EQ (d.uniqueId, noiseName ("A").hashCode());
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 1);
    EXPECT_EQ (d.numOutputChannels, 1);

    EXPECT_EQ (a.getBusCount (true), 1);
    EXPECT_EQ (a.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (a.getBus (false, 0)->getName(), "Output");
    EXPECT_TRUE (a.hasEditor());
    EXPECT_FALSE (a.acceptsMidi());

    // A layout with another number of buses is refused; the inner processor decides the rest.
    juce::AudioProcessor::BusesLayout twoInputs;
    twoInputs.inputBuses.add (juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono());
    twoInputs.outputBuses.add (juce::AudioChannelSet::mono());
    EXPECT_FALSE (a.checkBusesLayoutSupported (twoInputs));
    EXPECT_TRUE (a.checkBusesLayoutSupported (a.getBusesLayout()));

    engine::InternalPlugin voice (std::make_unique<engine::MpPlugin>());
    // The wrapped voice effect reports two input channels, unlike the mono reducers.
    EXPECT_EQ (voice.getPluginDescription().numInputChannels, 2);
    EXPECT_EQ (voice.getPluginDescription().category, "Effect");
}

TEST (ForwardingProcessors, WithoutComponentsPassAudioAndSaveNothing)
{
    // Declared first so it is destroyed after every node here. With no bundles present,
    // loadComponents leaves every slot empty.
    ScratchInstallation installation (ScratchInstallation::withoutComponents);
    engine::loadComponents();

    engine::InternalPluginFormat format;
    // Indices 2 to 6 are the five effects; the I/O nodes are skipped.
    for (int i = 2; i < 7; ++i)
    {
        SCOPED_TRACE (i);
        juce::String error;
        auto node = create (format, format.builtInTypes()[i].name, error);
        ASSERT_NE (node, nullptr);
        node->prepareToPlay (48000.0, 480);

        // The buffer follows the node's input count: 1 for a reducer, 2 for the last type.
        const int channels = node->getTotalNumInputChannels();
        auto buffer = ramp (channels, 480);
        const auto original = ramp (channels, 480);
        juce::MidiBuffer midi;
        node->processBlock (buffer, midi);
        for (int ch = 0; ch < channels; ++ch)
            EXPECT_EQ (maxAbsDifference (buffer.getReadPointer (ch), original.getReadPointer (ch), 480), 0.0);

        juce::MemoryBlock state;
        node->getStateInformation (state);
        EXPECT_EQ (state.getSize(), 0u);
        // No expectation follows: the garbage state only has to be taken without failing.
        node->setStateInformation ("junk", 4);
    }

    // "另类变声" never has an editor window; a noise reducer's editor works with its slot empty.
    engine::MpPlugin voice;
    EXPECT_TRUE (voice.hasEditor());
    EXPECT_EQ (voice.createEditor(), nullptr);
}

TEST (ForwardingProcessors, ShareTheirSlotsSettingsAndState)
{
    // Full installation with every bundle, outliving every node below.
    ScratchInstallation installation;
    engine::loadComponents();

    // Settings live in the component: a new "降噪A" node shows what the old one left.
    {
        engine::DenoisePluginA first;
        // first is destroyed at the closing brace. The setting survives because it lives in slot
        // a, not in the node.
        first.getTarget().setParameterValue (engine::denoiseStrengthParameter, 0.25f);
    }
    engine::DenoisePluginA second;
    EXPECT_NEAR (second.getTarget().getParameter (engine::denoiseStrengthParameter)->getValue(), 0.25f, 1e-4);
    EXPECT_EQ (&second.getTarget(), &engine::getNoiseSlot (engine::NoiseSlot::a));

    // A state saved from "降噪A" restores the same settings through another node of that kind.
    juce::MemoryBlock saved;
    second.getStateInformation (saved);
    EXPECT_GT (saved.getSize(), 0u);
    // Changing the shared slot after saving shows that third's value comes from the saved state.
    second.getTarget().setParameterValue (engine::denoiseStrengthParameter, 0.9f);
    engine::DenoisePluginA third;
    third.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_NEAR (third.getTarget().getParameter (engine::denoiseStrengthParameter)->getValue(), 0.25f, 1e-4);

    // The microphone's reducer and a "降噪D" node are the same fourth instance.
    engine::DenoisePluginD microphone;
    EXPECT_EQ (&microphone.getTarget(), &engine::getNoiseSlot (engine::NoiseSlot::d));
    EXPECT_NE (&microphone.getTarget(), &engine::getNoiseSlot (engine::NoiseSlot::c));

    // A loaded reducer changes noisy sound, processed in place in the node's mono block.
    const auto signal = noisyVoice (44100.0, 44100 * 2, 3);
    microphone.prepareToPlay (44100.0, 441);
    juce::AudioBuffer<float> buffer (1, 441);
    juce::MidiBuffer midi;
    double changed = 0.0;
    for (size_t start = 0; start + 441 <= signal.size(); start += 441)
    {
        buffer.copyFrom (0, 0, signal.data() + start, 441);
        microphone.processBlock (buffer, midi);
        // changed is the largest per-sample change in any block; more than 1e-3 shows the reducer
        // really altered the sound.
        changed = std::max (changed, maxAbsDifference (buffer.getReadPointer (0), signal.data() + start, 441));
    }
    EXPECT_GT (changed, 1e-3);
}

} // namespace vel::enginetest
