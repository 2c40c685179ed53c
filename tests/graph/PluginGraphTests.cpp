// The effect graph document: a new effect, saving and loading (ids, places, states, layouts,
// windows, connections), failures that leave the graph alone, what is dropped while loading, where
// plug-ins are looked for, and the recently opened files.
#include "EfxFile.h"
#include "EfxKeyFile.h"
#include "EnginePluginFormats.h"
#include "GraphTestSupport.h"
#include "InternalPluginFormat.h"

#include <functional>

namespace vel::graphtest
{
namespace
{
using engine::PluginGraph;
using engine::PluginWindowType;
using Connection = juce::AudioProcessorGraph::Connection;

// A window host that records each request to open a window as (node uid, window type) and counts
// calls to close all windows, so tests can check what loading asked of it.
struct RecordingWindowHost : PluginGraph::WindowHost
{
    std::vector<std::pair<juce::uint32, PluginWindowType>> opened;
    int closeAllCalls = 0;

    void openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindowType type) override
    {
        opened.emplace_back (node->nodeID.uid, type);
    }
    bool closeAllWindows() override
    {
        ++closeAllCalls;
        // The count is the only thing checked; the returned value stays as it is.
        return false;
    }
    void closeWindowsOfRemovedNodes() override {}
};

// Connections as (source uid, source channel, destination uid, destination channel) in
// getConnections() order, so two graphs compare equal only if they list the same connections in
// the same order.
std::vector<std::tuple<juce::uint32, int, juce::uint32, int>> connectionsOf (const PluginGraph& graph)
{
    std::vector<std::tuple<juce::uint32, int, juce::uint32, int>> list;
    for (const auto& c : graph.graph.getConnections())
        list.emplace_back (c.source.nodeID.uid, c.source.channelIndex, c.destination.nodeID.uid,
                           c.destination.channelIndex);
    return list;
}

// The processor's saved state, compared byte for byte between an original node and its loaded
// copy.
juce::MemoryBlock stateOf (juce::AudioProcessor& processor)
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

//==============================================================================
TEST (PluginGraph, ANewEffectHoldsTheInputAndOutputNodesUnconnectedAndUnchanged)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();

    ASSERT_EQ (graph->graph.getNumNodes(), 2);
    auto* input = nodeNamed (*graph, engine::InternalPluginFormat::inputNodeName());
    auto* output = nodeNamed (*graph, engine::InternalPluginFormat::outputNodeName());
    ASSERT_NE (input, nullptr);
    ASSERT_NE (output, nullptr);
    // A new effect puts input at top centre (0.5, 0.05) and output at bottom centre (0.5, 0.95),
    // the same places as the file the efxtool tests write.
    EXPECT_EQ (graph->nodePlace (input->nodeID), juce::Point<double> (0.5, 0.05));
    EXPECT_EQ (graph->nodePlace (output->nodeID), juce::Point<double> (0.5, 0.95));
    EXPECT_TRUE (graph->graph.getConnections().empty());
    EXPECT_FALSE (graph->hasChangedSinceSaved());
    EXPECT_EQ (graph->getDocumentTitle(), "Unnamed");
}

TEST (PluginGraph, PlacesAreClampedAndAMissingNodeReadsAsTheOrigin)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();
    const auto id = graph->graph.getNodes()[0]->nodeID;
    // Each coordinate is clamped to [0, 1]: 1.7 becomes 1.0 and -0.2 becomes 0.0.
    graph->placeNode (id, {1.7, -0.2});
    EXPECT_EQ (graph->nodePlace (id), juce::Point<double> (1.0, 0.0));
    // An id with no node reads as (0, 0), not as an error.
    EXPECT_EQ (graph->nodePlace (NodeID (999)), juce::Point<double>());
}

TEST (PluginGraph, SavingAndLoadingKeepsIdsPlacesStatesLayoutsWindowsAndConnections)
{
    TestInstallation installation;
    ChainGraph chain (installation);
    const auto file = installation.file ("effect/saved.efx");
    // The file sits in a subfolder, and the save must still succeed.
    ASSERT_TRUE (chain.graph->saveDocument (file).wasOk());

    auto loaded = installation.makeGraph();
    RecordingWindowHost windows;
    loaded->setWindowHost (&windows);
    // A fresh graph, not the saved one, is loaded, so nothing can carry over from the original in
    // memory.
    ASSERT_TRUE (loaded->loadFrom (file, false).wasOk());
    settle();

    // The ids come back unchanged, including the fixed 40000 of the tone node, so connections are
    // compared by the same uids.
    EXPECT_EQ (nodeIds (*loaded), nodeIds (*chain.graph));
    EXPECT_EQ (connectionsOf (*loaded), connectionsOf (*chain.graph));
    for (auto* original : chain.graph->graph.getNodes())
    {
        auto* node = loaded->graph.getNodeForId (original->nodeID);
        ASSERT_NE (node, nullptr);
        const auto name = original->getProcessor()->getName();
        EXPECT_EQ (node->getProcessor()->getName(), name);
        EXPECT_EQ (loaded->nodePlace (node->nodeID), chain.graph->nodePlace (original->nodeID)) << name;
        EXPECT_EQ (stateOf (*node->getProcessor()), stateOf (*original->getProcessor())) << name;
        EXPECT_TRUE (node->getProcessor()->getBusesLayout() == original->getProcessor()->getBusesLayout()) << name;
    }
    auto* tone = loaded->graph.getNodeForId (chain.tone);
    EXPECT_EQ (parameterNamed (*tone->getProcessor(), "Telephone band")->getValue(), 1.0f);
    // The mono layout set in ChainGraph survives: one input channel, not the plug-in's default.
    EXPECT_EQ (tone->getProcessor()->getTotalNumInputChannels(), 1);
    EXPECT_EQ ((int) tone->properties["uiLastX_Generic"], 321);
    EXPECT_EQ ((int) tone->properties["uiLastY_Generic"], -45);
    // uiopen_Generic was 0 in ChainGraph, so loading must not ask the host to open anything.
    EXPECT_TRUE (windows.opened.empty()) << "no window was open when the file was saved";

    // The title is the file name without its extension.
    EXPECT_EQ (loaded->getDocumentTitle(), "saved");
    EXPECT_FALSE (loaded->hasChangedSinceSaved());
    // windows was declared after loaded, so it is destroyed first; detaching it here keeps the
    // graph from pointing at a destroyed host.
    loaded->setWindowHost (nullptr);
}

TEST (PluginGraph, AWindowRecordedOpenIsOpenedAfterLoading)
{
    TestInstallation installation;
    ChainGraph chain (installation);
    // A Normal window is recorded as open with a position, so loading must ask the host to open
    // exactly one window, for the tone node and of type normal.
    chain.graph->graph.getNodeForId (chain.tone)->properties.set ("uiopen_Normal", 1);
    chain.graph->graph.getNodeForId (chain.tone)->properties.set ("uiLastX_Normal", 10);
    chain.graph->graph.getNodeForId (chain.tone)->properties.set ("uiLastY_Normal", 20);
    const auto file = installation.file ("open.efx");
    ASSERT_TRUE (chain.graph->saveDocument (file).wasOk());

    auto loaded = installation.makeGraph();
    RecordingWindowHost windows;
    loaded->setWindowHost (&windows);
    ASSERT_TRUE (loaded->loadDocument (file).wasOk());
    ASSERT_EQ (windows.opened.size(), 1u);
    EXPECT_EQ (windows.opened[0].first, chain.tone.uid);
    EXPECT_EQ (windows.opened[0].second, PluginWindowType::normal);
    EXPECT_GE (windows.closeAllCalls, 1) << "loading closes the windows of the graph it replaces";
    loaded->setWindowHost (nullptr);
}

TEST (PluginGraph, AFileThatCannotBeReadLeavesTheGraphAsItWas)
{
    TestInstallation installation;
    ChainGraph chain (installation);
    const auto good = installation.file ("good.efx");
    ASSERT_TRUE (chain.graph->saveDocument (good).wasOk());
    // Loading the good file first makes it the document's file, so each failing case below can
    // check that the file and the changed flag did not move.
    ASSERT_TRUE (chain.graph->loadFrom (good, false).wasOk());
    settle();

    const engine::EfxCipher cipher (testKey);
    auto otherKey = testKey;
    // Flipping the top bit of one key byte gives a different key, so the other-key case deciphers
    // to nonsense and not to a graph.
    otherKey[0] ^= 0x80;
    juce::MemoryBlock goodBytes;
    good.loadFileAsData (goodBytes);
    const auto enciphered = [&] (const juce::String& text)
    {
        // The +1 includes the terminating zero, as in the efxtool test's "<GRAPH/>" file.
        juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8() + 1);
        return cipher.encipher (plain.getData(), plain.getSize());
    };
    struct Case
    {
        const char* name;
        juce::MemoryBlock bytes;
        const char* failure;
    };
    // Bytes that do not decipher to a graph (empty, cut to 13 bytes, wrong key) give
    // readFileError. Bytes that decipher correctly but hold the wrong root or no XML give
    // notAGraphError.
    const Case cases[] = {
        {"empty.efx", {}, engine::EfxFile::readFileError},
        {"thirteen.efx", juce::MemoryBlock (goodBytes.getData(), 13), engine::EfxFile::readFileError},
        {"other-key.efx", engine::EfxFile::encipher (*chain.graph->toGraphXml(), engine::EfxCipher (otherKey)),
         engine::EfxFile::readFileError},
        {"graph-root.efx", enciphered ("<GRAPH><FILTER uid=\"7\"/></GRAPH>"), engine::EfxFile::notAGraphError},
        {"not-xml.efx", enciphered ("just words"), engine::EfxFile::notAGraphError},
    };

    const auto idsBefore = nodeIds (*chain.graph);
    const auto connectionsBefore = connectionsOf (*chain.graph);
    for (const auto& c : cases)
    {
        const auto file = installation.file (c.name);
        // (Replacing with no data would delete the file.)
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk()
                                       : file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // The size check confirms the empty case really is a zero-byte file on disk.
        ASSERT_EQ (file.getSize(), (juce::int64) c.bytes.getSize());
        const auto result = chain.graph->loadFrom (file, false);
        settle();
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.failure)) << c.name;
        EXPECT_EQ (nodeIds (*chain.graph), idsBefore) << c.name;
        EXPECT_EQ (connectionsOf (*chain.graph), connectionsBefore) << c.name;
        EXPECT_EQ (chain.graph->getFile(), good) << c.name;
        EXPECT_FALSE (chain.graph->hasChangedSinceSaved()) << c.name;
    }
}

TEST (PluginGraph, LoadingLeavesOutWhatCannotBeMadeAndKeepsTheRest)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();
    auto xml = graph->toGraphXml();
    // A new graph's node list gives the two I/O nodes; their uids are taken from it rather than
    // assumed.
    const auto inputId = graph->graph.getNodes()[0]->nodeID.uid;
    const auto outputId = graph->graph.getNodes()[1]->nodeID.uid;

    const auto addFilter = [&] (const juce::String& uid, const juce::String& name, const juce::String& format)
    {
        auto* filter = xml->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", uid);
        auto* plugin = filter->createNewChildElement ("PLUGIN");
        plugin->setAttribute ("name", name);
        plugin->setAttribute ("format", format);
        plugin->setAttribute ("file", name);
        return filter;
    };
    const auto addConnection = [&] (const juce::String& src, const juce::String& srcChannel, const juce::String& dst,
                                    const juce::String& dstChannel)
    {
        auto* c = xml->createNewChildElement ("CONNECTION");
        c->setAttribute ("srcFilter", src);
        c->setAttribute ("srcChannel", srcChannel);
        c->setAttribute ("dstFilter", dst);
        c->setAttribute ("dstChannel", dstChannel);
    };

    addFilter ("50", "No such processor", "Internal");                 // not offered: left out
    addFilter ("51", "VT Nothing", "VST3")->setAttribute ("x", "0.3"); // no bundle: left out
    const juce::String denoiseB = juce::CharPointer_UTF8 ("\xe9\x99\x8d\xe5\x99\xaa"
                                                          "B");
    addFilter (juce::String (inputId), denoiseB, "Internal");             // id taken: left out
    // 4294967296 is 2^32, one past the largest juce::uint32, so the id cannot be used.
    addFilter ("4294967296", denoiseB, "Internal");                       // id out of range: left out
    auto* denoise = addFilter ("60", denoiseB.toLowerCase(), "Internal"); // names match ignoring case
    // x is "nan" and y is missing, so the place falls back to (0, 0), as the check near the end
    // expects.
    denoise->setAttribute ("x", "nan");
    denoise->createNewChildElement ("STATE")->addTextElement ("2000000000.abc"); // damaged: not applied
    auto* layout = denoise->createNewChildElement ("LAYOUT")->createNewChildElement ("INPUTS");
    auto* hugeBus = layout->createNewChildElement ("BUS");
    // A bus index at INT_MAX names no bus; the node keeps one input channel, so the bad layout is
    // not applied.
    hugeBus->setAttribute ("index", "2147483647");
    hugeBus->setAttribute ("layout", "L R");

    addConnection (juce::String (inputId), "0", "60", "0");                              // kept
    addConnection ("60", "0", juce::String (outputId), "0");                             // kept
    addConnection ("50", "0", juce::String (outputId), "1");                             // node left out
    addConnection ("77", "0", juce::String (outputId), "1");                             // no such node
    addConnection (juce::String (inputId), "0", "60", "5");                              // no such channel
    addConnection (juce::String (inputId), "-1", "60", "0");                             // not a channel
    // The channel does not fit in an int, so the connection is dropped and not wrapped to some
    // other channel.
    addConnection (juce::String (inputId), "0", juce::String (outputId), "99999999999"); // not an int

    // fromGraphXml has no failure result here; what it could not make is simply absent afterwards.
    graph->fromGraphXml (*xml);
    settle();
    auto ids = nodeIds (*graph);
    // Ids are sorted before comparing, since the order of the kept nodes is not what is under
    // test.
    std::sort (ids.begin(), ids.end());
    EXPECT_EQ (ids, (std::vector<juce::uint32>{inputId, outputId, 60}));
    EXPECT_EQ (connectionsOf (*graph), (std::vector<std::tuple<juce::uint32, int, juce::uint32, int>>{
                                           {inputId, 0, 60, 0}, {60, 0, outputId, 0}}));
    EXPECT_EQ (graph->nodePlace (NodeID (60)), juce::Point<double> (0.0, 0.0));
    EXPECT_EQ (graph->graph.getNodeForId (NodeID (60))->getProcessor()->getTotalNumInputChannels(), 1);
    // A graph built from XML counts as changed, since it matches no saved file.
    EXPECT_TRUE (graph->hasChangedSinceSaved());
}

TEST (PluginGraph, VstPluginsComeFromTheVstFolderAndAMovedVst3BundleIsLookedForThere)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();
    const auto vst = installation.file ("vst");

    juce::PluginDescription vst2;
    vst2.pluginFormatName = "VST";
    vst2.fileOrIdentifier = "C:\\Program Files\\Effects\\Robot Voice.dll";
    // A VST plug-in's file is looked for by its file name alone in the installation's vst folder,
    // whether the stored path is a full Windows path or just the name.
    EXPECT_EQ (graph->locatePlugin (vst2).fileOrIdentifier,
               installation.folder.getFullPathName() + "/vst/Robot Voice.dll");
    vst2.fileOrIdentifier = "Robot Voice.dll";
    EXPECT_EQ (graph->locatePlugin (vst2).fileOrIdentifier,
               installation.folder.getFullPathName() + "/vst/Robot Voice.dll");

    juce::PluginDescription vst3;
    vst3.pluginFormatName = "VST3";
    vst3.fileOrIdentifier = "/an/old/installation/vst/VT Tone.vst3";
    // A VST3 bundle stored under a folder that no longer exists is looked for by its bundle name
    // in the vst folder; Windows-style paths are split the same way.
    EXPECT_EQ (graph->locatePlugin (vst3).fileOrIdentifier, vst.getChildFile ("VT Tone.vst3").getFullPathName());
    vst3.fileOrIdentifier = "C:\\Old\\vst\\VT Tone.vst3";
    EXPECT_EQ (graph->locatePlugin (vst3).fileOrIdentifier, vst.getChildFile ("VT Tone.vst3").getFullPathName());
    const auto elsewhere = binFolder().getChildFile ("vst/VT Tone.vst3").getFullPathName();
    vst3.fileOrIdentifier = elsewhere;
    // A bundle that still exists at its stored path keeps that path, even outside the
    // installation.
    EXPECT_EQ (graph->locatePlugin (vst3).fileOrIdentifier, elsewhere) << "a bundle still where it was is kept";

    // And the whole way: a file whose VT Tone was stored under a folder that is gone loads it.
    ChainGraph chain (installation);
    auto xml = chain.graph->toGraphXml();
    for (auto* plugin : xml->getChildWithTagNameIterator ("FILTER"))
        if (auto* description = plugin->getChildByName ("PLUGIN"); description->getStringAttribute ("format") == "VST3")
            description->setAttribute ("file", "/gone/vst/VT Tone.vst3");
    graph->fromGraphXml (*xml);
    ASSERT_NE (graph->graph.getNodeForId (chain.tone), nullptr);
    EXPECT_EQ (graph->graph.getConnections().size(), 4u);
}

TEST (PluginGraph, TheRecentlyOpenedListKeepsTheLastTenMostRecentFirst)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();
    juce::PropertySet settings;
    // Before a settings store is set, the last document reads as an empty File.
    EXPECT_EQ (graph->getLastDocumentOpened(), juce::File()) << "no store, no list";
    graph->setUserSettings (&settings);

    for (int i = 0; i < 15; ++i)
    {
        const auto file = installation.file ("effect" + juce::String (i) + ".efx");
        file.create();
        graph->setLastDocumentOpened (file);
        juce::RecentlyOpenedFilesList list;
        // The list is read back from the settings store under recentFilterGraphFiles, the same
        // form juce::RecentlyOpenedFilesList writes.
        list.restoreFromString (settings.getValue ("recentFilterGraphFiles"));
        // The list grows by one each round until it reaches maxRecentFiles, and the newest file is
        // always first; for example, after the fourth file it holds 4.
        EXPECT_EQ (list.getNumFiles(), std::min (i + 1, PluginGraph::maxRecentFiles));
        EXPECT_EQ (list.getFile (0), file);
    }
    EXPECT_EQ (graph->getLastDocumentOpened(), installation.file ("effect14.efx"));

    // Opening a file through the document puts it first.
    const auto saved = installation.file ("saved.efx");
    ASSERT_TRUE (graph->saveDocument (saved).wasOk());
    // loadFrom records the loaded file as the most recent, without a separate
    // setLastDocumentOpened call.
    ASSERT_TRUE (graph->loadFrom (saved, false).wasOk());
    EXPECT_EQ (graph->getLastDocumentOpened(), saved);
    // The PropertySet lives on the stack, so the graph is detached from it before it is destroyed.
    graph->setUserSettings (nullptr);
}

TEST (PluginGraph, WithoutAKeyFileLoadAndSaveSayWhatIsMissing)
{
    TestInstallation installation;
    // The key file is removed before the graph is made, so the graph reads no key at construction.
    engine::getEfxKeyFile (installation.folder).deleteFile();
    engine::PluginGraph graph (installation.formats, installation.folder);
    settle();
    EXPECT_TRUE (graph.getKeyStatus().failed());
    const auto saved = graph.saveDocument (installation.file ("x.efx"));
    EXPECT_TRUE (saved.getErrorMessage().contains ("efx.key")) << saved.getErrorMessage();
    // A save without a key writes nothing at all, not even an empty file.
    EXPECT_FALSE (installation.file ("x.efx").exists());
}

//==============================================================================
// A plug-in whose delay depends on a setting learns it from the file after the node was added and
// prepared, and tells its host later on the message thread; the playing graph follows: it reports
// the new delay, delays a parallel path to match, and calls the document unchanged. The same when
// the setting moves while the graph plays. VT Modulation's robot is late; at mix 0 it passes the
// voice as late as it says, so input -> modulation -> output beside input -> output is one pulse.
TEST (PluginGraph, APlayingGraphFollowsANodeWhoseDelayChangesWithItsSetting)
{
    TestInstallation installation;
    constexpr double rate = 48000.0;
    constexpr int block = 240;
    NodeID modulation;
    const auto file = installation.file ("effect/late.efx");
    {
        auto source = installation.makeGraph();
        auto plugin = createPlugin (installation, "VT Modulation");
        ASSERT_NE (plugin, nullptr);
        // Mode is a normalised value; 1/3 selects the robot the comment above describes, and 2/3
        // the chorus used later.
        parameterNamed (*plugin, "Mode")->setValueNotifyingHost (1.0f / 3.0f); // robot
        parameterNamed (*plugin, "Mix")->setValueNotifyingHost (0.0f);
        auto& g = source->graph;
        modulation = g.addNode (std::move (plugin))->nodeID;
        const auto input = nodeNamed (*source, engine::InternalPluginFormat::inputNodeName())->nodeID;
        const auto output = nodeNamed (*source, engine::InternalPluginFormat::outputNodeName())->nodeID;
        ASSERT_TRUE (g.addConnection ({{input, 0}, {modulation, 0}}));
        ASSERT_TRUE (g.addConnection ({{modulation, 0}, {output, 0}}));
        // This direct path runs beside the modulation path, so the graph must delay it to line the
        // two up.
        ASSERT_TRUE (g.addConnection ({{input, 0}, {output, 0}}));
        ASSERT_TRUE (source->saveDocument (file).wasOk());
    }

    auto graph = installation.makeGraph();
    auto& g = graph->graph;
    // The channel counts and block size are set before prepareToPlay, and buffers below use the
    // same 2 channels and 240 frames.
    g.setPlayConfigDetails (2, 2, rate, block);
    g.prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    auto play = [&] (int blocks)
    {
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            g.processBlock (buffer, midi);
        }
    };
    // The graph's delay once the plug-in's report has arrived (it passes through the plug-in's
    // message thread and a timer there).
    auto delayAfterReports = [&] (const std::function<bool (int)>& arrived)
    {
        // The loop waits up to 100 rounds of two blocks and a 20 ms dispatch, ending as soon as
        // the predicate accepts the graph's latency; if it never does, the last value is returned
        // for the EXPECT to report.
        for (int i = 0; i < 100 && !arrived (g.getLatencySamples()); ++i)
        {
            play (2);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
        return g.getLatencySamples();
    };
    // Where output 0 carries the pulse sent in on input 0, and how much of it.
    auto pulseHeard = [&]
    {
        play (40); // the fades and glides are over
        std::vector<float> heard;
        // 12 blocks of 240 give 2880 samples, enough to catch a pulse delayed by the robot.
        for (int b = 0; b < 12; ++b)
        {
            buffer.clear();
            if (b == 0)
                buffer.setSample (0, 0, 0.25f);
            g.processBlock (buffer, midi);
            heard.insert (heard.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);
        }
        std::vector<std::pair<int, float>> pulses;
        for (size_t n = 0; n < heard.size(); ++n)
            if (std::abs (heard[n]) > 1.0e-4f)
                pulses.emplace_back (int (n), heard[n]);
        return pulses;
    };

    ASSERT_TRUE (graph->loadFrom (file, false).wasOk());
    settle();
    auto* node = g.getNodeForId (modulation);
    ASSERT_NE (node, nullptr);
    const int robotDelay = delayAfterReports ([] (int delay) { return delay > 0; });
    // 0.005 × 48000 = 240 samples, so the robot must be later than one block.
    EXPECT_GT (robotDelay, int (0.005 * rate));
    // The graph's latency is that of its one delaying node.
    EXPECT_EQ (robotDelay, node->getProcessor()->getLatencySamples());
    using Pulses = std::vector<std::pair<int, float>>;
    EXPECT_EQ (pulseHeard(), (Pulses{{robotDelay, 0.5f}})) << "the direct path is delayed as much";
    // A delay report that arrives after loading must not mark the document changed.
    EXPECT_FALSE (graph->hasChangedSinceSaved());

    // Chorus at mix 0 passes the voice at once.
    parameterNamed (*node->getProcessor(), "Mode")->setValueNotifyingHost (2.0f / 3.0f);
    // The chorus at mix 0 adds no delay, so the graph's latency drops to 0 and the paths meet at
    // sample 0.
    EXPECT_EQ (delayAfterReports ([] (int delay) { return delay == 0; }), 0);
    EXPECT_EQ (pulseHeard(), (Pulses{{0, 0.5f}}));
    parameterNamed (*node->getProcessor(), "Mode")->setValueNotifyingHost (1.0f / 3.0f);
    EXPECT_EQ (delayAfterReports ([&] (int delay) { return delay == robotDelay; }), robotDelay);
    EXPECT_EQ (pulseHeard(), (Pulses{{robotDelay, 0.5f}}));
    // The graph is released after play so its nodes stop before they are destroyed.
    g.releaseResources();
}

//==============================================================================
// The shipped "default" effect: the microphone (input channel 0) unchanged on outputs 0 and 1.
TEST (ShippedEffects, TheDefaultEffectPutsTheMicrophoneOnBothCaptureChannels)
{
    juce::AudioPluginFormatManager formats;
    engine::addEnginePluginFormats (formats);
    // The build's bin folder serves as the application folder, so the shipped key file is used and
    // not testKey.
    engine::PluginGraph graph (formats, binFolder());
    ASSERT_TRUE (graph.getKeyStatus().wasOk()) << graph.getKeyStatus().getErrorMessage();
    ASSERT_TRUE (graph.loadDocument (binFolder().getChildFile ("effect/default.efx")).wasOk());
    settle();

    // As the device runs it: 4 channels in and out, 240-frame blocks at 48 kHz.
    auto& g = graph.graph;
    // The input is a 1 kHz sine of amplitude 0.1 on channel 0 only; channels 1 to 3 go in silent.
    g.setPlayConfigDetails (4, 4, 48000.0, 240);
    g.prepareToPlay (48000.0, 240);
    juce::AudioBuffer<float> buffer (4, 240);
    juce::MidiBuffer midi;
    double energyIn = 0, energyOut[4] = {};
    for (int block = 0; block < 20; ++block)
    {
        buffer.clear();
        for (int i = 0; i < 240; ++i)
            buffer.setSample (
                0, i, 0.1f * std::sin (2.0 * juce::MathConstants<double>::pi * 1000.0 * (block * 240 + i) / 48000.0));
        // Per-block RMS values are summed: about 0.0707 × 20 ≈ 1.41, so energyIn > 1.0 shows the
        // input really carried the tone.
        energyIn += buffer.getRMSLevel (0, 0, 240);
        // The input is copied before processBlock, which works in place and overwrites buffer.
        juce::AudioBuffer<float> input (buffer);
        g.processBlock (buffer, midi);
        for (int channel = 0; channel < 4; ++channel)
            energyOut[channel] += buffer.getRMSLevel (channel, 0, 240);
        for (int channel = 0; channel < 2; ++channel)
            for (int i = 0; i < 240; ++i)
                ASSERT_FLOAT_EQ (buffer.getSample (channel, i), input.getSample (0, i)) << "block " << block;
    }
    g.releaseResources();
    EXPECT_GT (energyIn, 1.0);
    // Outputs 2 and 3 must stay exactly silent over all 20 blocks.
    EXPECT_EQ (energyOut[2], 0.0);
    EXPECT_EQ (energyOut[3], 0.0);
}

} // namespace
} // namespace vel::graphtest
