/*
 * Builds the graph tests' world and small helpers. TestInstallation makes a temporary application
 * folder with the test key in the engine's key file, links the built VST3 bundles into its "vst"
 * folder, and registers the engine's plug-in formats. makeGraph opens a PluginGraph on that
 * folder. ChainGraph uses createPlugin, parameterNamed and nodeNamed to build an
 * input→denoise→tone→output chain with fixed ids, places and window properties. settle has to run
 * after anything that posts messages, so a test sees their effects before it checks.
 */
#include "GraphTestSupport.h"

#include "EfxKeyFile.h"
#include "EnginePluginFormats.h"
#include "InternalPluginFormat.h"

namespace vel::graphtest
{

juce::File binFolder()
{
    // VEL_BIN_DIR is a build-time definition. Tests that use the shipped effect and key read from
    // it.
    return juce::File (VEL_BIN_DIR);
}

TestInstallation::TestInstallation()
{
    folder = holder.getFile();
    folder.createDirectory();
    engine::getEfxKeyFile (folder).create();
    // The key is written in the same text form efxtool reads, so documents saved here are
    // enciphered under testKey.
    engine::getEfxKeyFile (folder).replaceWithText (engine::efxKeyToText (testKey));
    // The bundles are linked, not copied: they are large and only read.
    const auto vst = folder.getChildFile ("vst");
    vst.createDirectory();
    // Only directories named *.vst3 directly under build/bin/vst are linked; the true argument
    // replaces a link already there.
    for (const auto& bundle :
         binFolder().getChildFile ("vst").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        bundle.createSymbolicLink (vst.getChildFile (bundle.getFileName()), true);
    // formats is filled before any graph is made, because makeGraph and createPlugin both depend
    // on it.
    engine::addEnginePluginFormats (formats);
}

TestInstallation::~TestInstallation()
{
    // followSymlinks is false, so deleting the folder removes the links without going into the
    // linked bundles in build/bin.
    folder.deleteRecursively (false);
}

std::unique_ptr<engine::PluginGraph> TestInstallation::makeGraph()
{
    auto graph = std::make_unique<engine::PluginGraph> (formats, folder);
    // A graph whose key did not load cannot save or load, so every graph test would fail later
    // with a less clear message.
    EXPECT_TRUE (graph->getKeyStatus().wasOk()) << graph->getKeyStatus().getErrorMessage();
    // settle runs before returning, so the messages posted during construction are handled before
    // a test checks the changed flag.
    settle();
    return graph;
}

void settle()
{
    // Five rounds of up to 10 ms each, so messages posted while earlier ones were handled are
    // delivered too.
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::AudioProcessorGraph::Node* nodeNamed (engine::PluginGraph& graph, const juce::String& name)
{
    // Returns the first node whose processor has this name, or nullptr; the names compared are the
    // processors' own.
    for (auto* node : graph.graph.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;
    return nullptr;
}

std::vector<juce::uint32> nodeIds (const engine::PluginGraph& graph)
{
    std::vector<juce::uint32> ids;
    // Ids come out in getNodes() order, so two lists are equal only if the nodes are in the same
    // order.
    for (auto* node : graph.graph.getNodes())
        ids.push_back (node->nodeID.uid);
    return ids;
}

std::unique_ptr<juce::AudioPluginInstance> createPlugin (TestInstallation& installation, const juce::String& bundleName)
{
    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : installation.formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found, installation.file ("vst/" + bundleName + ".vst3").getFullPathName());
    if (found.isEmpty())
        return nullptr;
    juce::String error;
    // The first type found is created at 44100 Hz with 441-sample blocks; the error text is
    // dropped, and a failure returns nullptr.
    return installation.formats.createPluginInstance (*found[0], 44100.0, 441, error);
}

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name)
{
    for (auto* parameter : processor.getParameters())
        if (parameter->getName (64) == name)
            return parameter;
    return nullptr;
}

ChainGraph::ChainGraph (TestInstallation& installation) : graph (installation.makeGraph())
{
    auto& g = graph->graph;
    // nodeNamed is dereferenced without a check, since a new graph from makeGraph holds both I/O
    // nodes.
    input = nodeNamed (*graph, engine::InternalPluginFormat::inputNodeName())->nodeID;
    output = nodeNamed (*graph, engine::InternalPluginFormat::outputNodeName())->nodeID;

    auto tonePlugin = createPlugin (installation, "VT Tone");
    EXPECT_NE (tonePlugin, nullptr);
    auto mono = tonePlugin->getBusesLayout();
    mono.inputBuses.getReference (0) = juce::AudioChannelSet::mono();
    mono.outputBuses.getReference (0) = juce::AudioChannelSet::mono();
    // Both the main input and output buses are set to mono, so the tests can check the layout
    // comes back after a save, as one input channel.
    EXPECT_TRUE (tonePlugin->setBusesLayout (mono));
    parameterNamed (*tonePlugin, "Telephone band")->setValueNotifyingHost (1.0f);
    parameterNamed (*tonePlugin, "Drive")->setValueNotifyingHost (0.25f);
    // The fixed id 40000 lets tests find the tone node in a loaded copy through chain.tone.
    auto toneNode = g.addNode (std::move (tonePlugin), NodeID (40000));
    tone = toneNode->nodeID;
    graph->placeNode (tone, {0.25, 0.5});
    // These properties record a Generic window that is closed but has a remembered position (321,
    // -45); the save test expects the position back and no window opened.
    toneNode->properties.set ("uiopen_Generic", 0);
    toneNode->properties.set ("uiLastX_Generic", 321);
    toneNode->properties.set ("uiLastY_Generic", -45);

    juce::String error;
    juce::PluginDescription denoiseDescription;
    for (auto* format : installation.formats.getFormats())
        if (auto* internal = dynamic_cast<engine::InternalPluginFormat*> (format))
            denoiseDescription = internal->builtInTypes()[2];
    auto denoiseNode = g.addNode (installation.formats.createPluginInstance (denoiseDescription, 44100.0, 441, error));
    EXPECT_NE (denoiseNode, nullptr) << error;
    denoise = denoiseNode->nodeID;
    graph->placeNode (denoise, {0.75, 0.3});

    EXPECT_TRUE (g.addConnection ({{input, 0}, {denoise, 0}}));
    EXPECT_TRUE (g.addConnection ({{denoise, 0}, {tone, 0}}));
    EXPECT_TRUE (g.addConnection ({{tone, 0}, {output, 0}}));
    // The mono tone output feeds both output channels, giving four connections in all, the count
    // the relocated-bundle test expects.
    EXPECT_TRUE (g.addConnection ({{tone, 0}, {output, 1}}));
}

} // namespace vel::graphtest
