// efxtool with the graph document: files the document writes efxtool reads and the reverse, and
// effect sources built into files that load with their nodes, connections and parameters as
// written; every kind of bad source named by its field.
#include "EfxKeyFile.h"
#include "EfxtoolProcess.h"
#include "GraphTestSupport.h"
#include "InternalPluginFormat.h"

namespace vel::graphtest
{
namespace
{
// The key file's full path, passed to efxtool's --key option.
juce::String keyArgument (const TestInstallation& installation)
{
    return engine::getEfxKeyFile (installation.folder).getFullPathName();
}

TEST (EfxtoolWithGraph, WhatTheDocumentWritesEfxtoolReadsAndTheReverse)
{
    TestInstallation installation;
    auto graph = installation.makeGraph();
    auto& g = graph->graph;
    const auto input = g.getNodes()[0]->nodeID, output = g.getNodes()[1]->nodeID;
    // Connects channel 0 of the first node to channel 1 of the second; later the edited text moves
    // the destination to channel 0.
    ASSERT_TRUE (g.addConnection ({{input, 0}, {output, 1}}));
    const auto saved = installation.file ("saved.efx");
    ASSERT_TRUE (graph->saveDocument (saved).wasOk());
    const auto key = keyArgument (installation);

    // The document's file, deciphered by efxtool, is the document's XML text.
    auto run = runEfxtool ({"decipher", "--key", key, saved.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Both sides are trimmed at the end, so only trailing whitespace may differ between efxtool's
    // output and the document's own XML text.
    EXPECT_EQ (run.output.trimEnd(), graph->toGraphXml()->toString().trimEnd());

    run = runEfxtool ({"inspect", "--key", key, saved.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("nodes: 2")) << run.output;
    // Each inspect line shows the node's uid, its quoted name, its format and its position.
    EXPECT_TRUE (run.output.contains (juce::String (input.uid) + "  \"" +
                                      engine::InternalPluginFormat::inputNodeName() + "\"  Internal  at (0.5, 0.05)"))
        << run.output;
    EXPECT_TRUE (run.output.contains ("connections: 1\n  " + juce::String (input.uid) + ":0 -> " +
                                      juce::String (output.uid) + ":1"))
        << run.output;

    // Edited XML, enciphered by efxtool, loads in the document: the connection goes to output 0.
    const auto xmlFile = installation.file ("edited.xml");
    // Deciphers the saved file again and edits only the destination channel in the XML text.
    xmlFile.replaceWithText (run.exitCode == 0 ? runEfxtool ({"decipher", "--key", key, saved.getFullPathName()})
                                                     .output.replace ("dstChannel=\"1\"", "dstChannel=\"0\"")
                                               : juce::String());
    const auto enciphered = installation.file ("edited.efx");
    run = runEfxtool ({"encipher", "--key", key, xmlFile.getFullPathName(), enciphered.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;

    auto loaded = installation.makeGraph();
    // The file efxtool enciphered must load in the document like one the document wrote itself.
    ASSERT_TRUE (loaded->loadFrom (enciphered, false).wasOk());
    // The edit leaves the node ids unchanged.
    EXPECT_EQ (nodeIds (*loaded), nodeIds (*graph));
    ASSERT_EQ (loaded->graph.getConnections().size(), 1u);
    EXPECT_EQ (loaded->graph.getConnections()[0].destination.channelIndex, 0);

    // What encipher refuses.
    const auto notXml = installation.file ("not.xml");
    notXml.replaceWithText ("<FILTERGRAPH><FILTER>");
    const auto otherRoot = installation.file ("other.xml");
    otherRoot.replaceWithText ("<GRAPH/>");
    // An unclosed document, a wrong root element and a missing input each end with exit code 1 and
    // a message that says what is wrong.
    for (const auto& [file, says] :
         {std::pair{notXml, "not XML"}, std::pair{otherRoot, "an effect graph's is <FILTERGRAPH>"},
          std::pair{installation.file ("absent.xml"), "no such file"}})
    {
        run = runEfxtool (
            {"encipher", "--key", key, file.getFullPathName(), installation.file ("out.efx").getFullPathName()});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (says)) << run.output;
    }
    // None of the refused inputs may leave an output file behind.
    EXPECT_FALSE (installation.file ("out.efx").exists());
}

TEST (EfxtoolWithGraph, BuildsSourcesIntoFilesThatLoadWithTheirParametersSet)
{
    TestInstallation installation;
    const auto sources = installation.file ("sources");
    // Creating the file first also creates its subfolder, whose name is not ASCII.
    sources.getChildFile (juce::String::fromUTF8 ("变声/telephone.json")).create();
    sources.getChildFile (juce::String::fromUTF8 ("变声/telephone.json")).replaceWithText (juce::String::fromUTF8 (R"({
  "comment": "A telephone line.",
  "nodes": [
    { "id": 1, "plugin": "麦克风声音", "x": 0.5, "y": 0.05 },
    { "id": 7, "plugin": "VT Tone", "x": 0.4, "y": 0.5, "comment": "Only the band a line carries.",
      "parameters": { "Telephone band": "On", "Drive": "6", "Character": "Tube" } },
    { "id": 2, "plugin": "输出到播放或录音", "x": 0.5, "y": 0.95 }
  ],
  "connections": [
    { "from": [1, 0], "to": [7, 0] }, { "from": [1, 0], "to": [7, 1] },
    { "from": [7, 0], "to": [2, 0] }, { "from": [7, 1], "to": [2, 1] }
  ]
})"));
    const auto out = installation.file ("effect");
    // build reads every source below the sources folder and writes each as an .efx file at the
    // same relative path under the output folder, as the load below expects.
    auto run =
        runEfxtool ({"build", "--key", keyArgument (installation), sources.getFullPathName(), out.getFullPathName()});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // Build reports the node and connection counts of each source it writes.
    EXPECT_TRUE (run.output.contains ("(3 nodes, 4 connections)")) << run.output;

    auto graph = installation.makeGraph();
    ASSERT_TRUE (graph->loadFrom (out.getChildFile (juce::String::fromUTF8 ("变声/telephone.efx")), false).wasOk());
    EXPECT_EQ (nodeIds (*graph), (std::vector<juce::uint32>{1, 2, 7}));
    EXPECT_EQ (graph->graph.getConnections().size(), 4u);
    // The position written in the source survives the build and the load.
    EXPECT_EQ (graph->nodePlace (NodeID (7)), juce::Point<double> (0.4, 0.5));
    auto* tone = graph->graph.getNodeForId (NodeID (7))->getProcessor();
    std::map<juce::String, juce::String> shown;
    // Maps each parameter name, up to 64 characters, to the text it currently shows, so values are
    // compared as a user reads them.
    for (auto* parameter : tone->getParameters())
        shown[parameter->getName (64)] = parameter->getCurrentValueAsText();
    EXPECT_EQ (shown["Telephone band"], "On");
    EXPECT_EQ (shown["Character"], "Tube");
    // Only the leading 6 is checked, since the shown text may carry more after the number.
    EXPECT_TRUE (shown["Drive"].startsWith ("6")) << shown["Drive"];
}

TEST (EfxtoolWithGraph, BuildSaysWhichSourceAndFieldIsWrong)
{
    TestInstallation installation;
    // An input and an output node, used where a case needs valid connection endpoints or a
    // duplicate id.
    const auto io =
        juce::String::fromUTF8 (R"({ "id": 1, "plugin": "麦克风声音" }, { "id": 2, "plugin": "输出到播放或录音" })");
    struct Case
    {
        juce::String source;
        const char* says;
    };
    // Each message names the field by its path, with zero-based list indices. An id of 0 gets the
    // same message as 1.5, a node's x must lie in 0..1, and a parameter whose shown text differs
    // from the text set is refused with both texts.
    const Case cases[] = {
        {"{", "not JSON"},
        {"[]", "must be a JSON object"},
        {R"({ "nodes": [] })", "nodes: must be a list of at least one node"},
        {R"({ "nodes": [ { "id": 0, "plugin": "VT Tone" } ] })", "nodes[0].id: must be a whole number"},
        {R"({ "nodes": [ { "id": 1.5, "plugin": "VT Tone" } ] })", "nodes[0].id: must be a whole number"},
        {R"({ "nodes": [ { "id": 1, "plugin": "VT Tone", "colour": 3 } ] })", "nodes[0]: unknown field \"colour\""},
        {R"({ "nodes": [ { "id": 1, "plugin": "VT Tone", "x": 2 } ] })", "nodes[0].x: must be a number from 0 to 1"},
        {R"({ "nodes": [ { "id": 1, "plugin": "VT Tone", "comment": 3 } ] })", "nodes[0].comment: must be a text"},
        {R"({ "comment": ["a"], "nodes": [ { "id": 1, "plugin": "VT Tone" } ] })", "source.comment: must be a text"},
        {"{ \"nodes\": [ " + io + ", { \"id\": 1, \"plugin\": \"VT Tone\" } ] }", "nodes[2].id: 1 is used twice"},
        {R"({ "nodes": [ { "id": 3, "plugin": "VT Nothing" } ] })", "node 3 (VT Nothing): no built-in processor"},
        {R"({ "nodes": [ { "id": 3, "plugin": "VT Tone", "parameters": { "Colour": "red" } } ] })",
         "node 3 (VT Tone): no parameter named \"Colour\""},
        {R"({ "nodes": [ { "id": 3, "plugin": "VT Tone", "parameters": { "Character": "Velvet" } } ] })",
         "\"Character\" set to \"Velvet\" shows \"Soft\""},
        {R"({ "nodes": [ { "id": 3, "plugin": "VT Tone", "parameters": { "Drive": "99" } } ] })",
         "\"Drive\" set to \"99\""},
        {"{ \"nodes\": [ " + io + " ], \"connections\": [ { \"from\": [1, 0], \"to\": [9, 0] } ] }",
         "connections[0]: no node has the id 9"},
        {"{ \"nodes\": [ " + io + " ], \"connections\": [ { \"from\": [1, 0], \"to\": [2, 64] } ] }",
         "the connection 1:0 -> 2:64 was refused"},
        {"{ \"nodes\": [ " + io + " ], \"connections\": [ { \"from\": [1], \"to\": [2, 0] } ] }",
         "connections[0].from: must be [node id, channel]"},
    };
    // Each case has its own sources and output folders, so no case sees another's files.
    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto sources = installation.file ("sources" + juce::String ((int) i));
        sources.getChildFile ("bad.json").create();
        sources.getChildFile ("bad.json").replaceWithText (cases[i].source);
        const auto out = installation.file ("out" + juce::String ((int) i));
        const auto run = runEfxtool (
            {"build", "--key", keyArgument (installation), sources.getFullPathName(), out.getFullPathName()});
        EXPECT_EQ (run.exitCode, 1) << cases[i].source << "\n" << run.output;
        // Every failure message starts with the source's file name.
        EXPECT_TRUE (run.output.contains ("bad.json: ")) << run.output;
        EXPECT_TRUE (run.output.contains (cases[i].says)) << cases[i].source << "\n" << run.output;
        // A source that fails must leave no .efx file behind.
        EXPECT_FALSE (out.getChildFile ("bad.efx").exists()) << cases[i].source;
    }

    // A sources folder that does not exist is refused by name.
    const auto run =
        runEfxtool ({"build", "--key", keyArgument (installation), installation.file ("nowhere").getFullPathName(),
                     installation.file ("out").getFullPathName()});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("no such folder")) << run.output;
}

TEST (EfxtoolWithGraph, TheShippedLibraryValidatesUnderTheShippedKey)
{
    const auto library = binFolder().getChildFile ("effect");
    juce::StringArray arguments{"validate"};
    // Searches the shipped effect folder recursively for every .efx file.
    for (const auto& file : library.findChildFiles (juce::File::findFiles, true, "*.efx"))
        arguments.add (file.getFullPathName());
    // There must be at least one file after the validate argument, or the test would pass without
    // checking anything.
    ASSERT_GT (arguments.size(), 1) << "no effect files in " << library.getFullPathName();
    const auto run = runEfxtool (arguments);
    EXPECT_EQ (run.exitCode, 0) << run.output;
    EXPECT_TRUE (run.output.contains ("default.efx: ok")) << run.output;

    // Every name the microphone page posts, and what plays before it has chosen, has its file.
    for (const auto* name : {"default", "原声/纯原声", "唱歌/唱歌主持", "唱歌/唱歌电音", "唱歌/低音磁性",
                             "唱歌/强烈电音", "唱歌/压声喊麦", "唱歌/变年轻一点", "变声/男变女", "变声/女变男",
                             "变声/电话效果", "变声/怪兽", "变声/小黄人", "变声/魔音效果"})
        EXPECT_TRUE (library.getChildFile (juce::String::fromUTF8 (name) + ".efx").existsAsFile()) << name;
}

} // namespace
} // namespace vel::graphtest
