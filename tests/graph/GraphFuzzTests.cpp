// Damaged effect files loaded into a real graph document (VEL_FUZZ_SECONDS, default 3; seed from
// VEL_FUZZ_SEED): a file saved from a graph with every kind of node is damaged as in the reader's
// fuzz test and loaded. A failure must be one of the reader's two texts and leave the graph as it
// was; a file that loads must give a graph whose every connection is legal. This runs the whole
// loading path, plug-in creation, layouts and states included, which the sanitized build (the
// framework's core only) cannot.
#include "EfxDamage.h"
#include "EfxFile.h"
#include "GraphTestSupport.h"

namespace vel::graphtest
{
namespace
{
std::vector<std::tuple<juce::uint32, int, juce::uint32, int>> connectionsOf (const engine::PluginGraph& graph)
{
    std::vector<std::tuple<juce::uint32, int, juce::uint32, int>> list;
    for (const auto& c : graph.graph.getConnections())
        list.emplace_back (c.source.nodeID.uid, c.source.channelIndex, c.destination.nodeID.uid,
                           c.destination.channelIndex);
    return list;
}

TEST (GraphFuzz, DamagedFilesLoadIntoALegalGraphOrFailLeavingItAlone)
{
    const auto seed = fuzzSeed();
    std::printf ("VEL_FUZZ_SEED=%llu\n", (unsigned long long) seed);
    DamageMaker damage (seed);

    TestInstallation installation;
    ChainGraph chain (installation);
    const auto seedText = chain.graph->toGraphXml()->toString();
    auto otherKey = testKey;
    otherKey[5] ^= 0x10;
    const auto file = installation.file ("fuzzed.efx");

    int runs = 0, loaded = 0, failed = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double> (fuzzSeconds());
    while (std::chrono::steady_clock::now() < end)
    {
        auto text = seedText;
        for (auto steps = 1 + damage.below (2); steps > 0; --steps)
            text = damage.damageText (text);
        auto bytes = encipherText (text, damage.chance (5) ? otherKey : testKey);
        if (damage.chance (20))
            damage.damageBytes (bytes);
        file.deleteFile();
        ASSERT_TRUE (bytes.isEmpty() ? file.create().wasOk() : file.replaceWithData (bytes.getData(), bytes.getSize()));

        const auto idsBefore = nodeIds (*chain.graph);
        const auto connectionsBefore = connectionsOf (*chain.graph);
        const auto result = chain.graph->loadDocument (file);
        juce::MessageManager::getInstance()->runDispatchLoopUntil (1);
        ++runs;

        if (result.failed())
        {
            ++failed;
            const auto message = result.getErrorMessage();
            ASSERT_TRUE (message == engine::EfxFile::readFileError || message == engine::EfxFile::notAGraphError)
                << message;
            ASSERT_EQ (nodeIds (*chain.graph), idsBefore);
            ASSERT_EQ (connectionsOf (*chain.graph), connectionsBefore);
            continue;
        }

        ++loaded;
        for (const auto& connection : chain.graph->graph.getConnections())
            ASSERT_TRUE (chain.graph->graph.isConnectionLegal (connection));
    }

    std::printf ("runs %d: loaded %d, failed %d\n", runs, loaded, failed);
    EXPECT_GT (loaded, 0);
    EXPECT_GT (failed, 0);
}

} // namespace
} // namespace vel::graphtest
