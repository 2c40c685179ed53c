#include "GraphTestSupport.h"

#include "EfxKeyFile.h"
#include "EnginePluginFormats.h"

namespace vel::graphtest
{

juce::File binFolder()
{
    return juce::File (VEL_BIN_DIR);
}

TestInstallation::TestInstallation()
{
    folder = holder.getFile();
    folder.createDirectory();
    engine::getEfxKeyFile (folder).create();
    engine::getEfxKeyFile (folder).replaceWithText (engine::efxKeyToText (testKey));
    // The bundles are linked, not copied: they are large and only read.
    const auto vst = folder.getChildFile ("vst");
    vst.createDirectory();
    for (const auto& bundle :
         binFolder().getChildFile ("vst").findChildFiles (juce::File::findDirectories, false, "*.vst3"))
        bundle.createSymbolicLink (vst.getChildFile (bundle.getFileName()), true);
    engine::addEnginePluginFormats (formats);
}

TestInstallation::~TestInstallation()
{
    folder.deleteRecursively (false);
}

std::unique_ptr<engine::PluginGraph> TestInstallation::makeGraph()
{
    auto graph = std::make_unique<engine::PluginGraph> (formats, folder);
    EXPECT_TRUE (graph->getKeyStatus().wasOk()) << graph->getKeyStatus().getErrorMessage();
    settle();
    return graph;
}

void settle()
{
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

juce::AudioProcessorGraph::Node* nodeNamed (engine::PluginGraph& graph, const juce::String& name)
{
    for (auto* node : graph.graph.getNodes())
        if (node->getProcessor()->getName() == name)
            return node;
    return nullptr;
}

std::vector<juce::uint32> nodeIds (const engine::PluginGraph& graph)
{
    std::vector<juce::uint32> ids;
    for (auto* node : graph.graph.getNodes())
        ids.push_back (node->nodeID.uid);
    return ids;
}

} // namespace vel::graphtest
