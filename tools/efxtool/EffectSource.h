// Effect sources: the readable form of an effect from which `efxtool build` makes its ".efx" file.
// A source is a JSON file:
//
//   {
//     "comment": "A voice on an old telephone line.",
//     "nodes": [
//       { "id": 1, "plugin": "麦克风声音", "x": 0.5, "y": 0.05 },
//       { "id": 3, "plugin": "VT Tone", "x": 0.5, "y": 0.5,
//         "comment": "Keeps only the band a telephone carries.",
//         "parameters": { "Telephone band": "On", "Output": "-3" } },
//       { "id": 2, "plugin": "输出到播放或录音", "x": 0.5, "y": 0.95 }
//     ],
//     "connections": [
//       { "from": [1, 0], "to": [3, 0] },
//       { "from": [3, 0], "to": [2, 0] }
//     ]
//   }
//
// "id" is the node's id in the file (1 .. 4294967295, each once); "plugin" a built-in processor's
// name or the name of a VST3 bundle in the "vst" folder (without ".vst3"); "x" and "y" the place in
// the editor, 0 .. 1 (default 0.5); "parameters" values by the names and texts the plug-in shows,
// set in the order written; "from" and "to" a node id and a channel. JSON has no comments, so the
// effect and each node may carry a "comment" text saying what it does for the voice; it is for
// whoever reads or tunes the source and does not go into the effect file.
#pragma once

#include <juce_core/juce_core.h>

#include <utility>
#include <vector>

namespace vel::efxtool
{

struct SourceNode
{
    juce::uint32 id = 0;
    juce::String plugin;
    double x = 0.5, y = 0.5;
    juce::String comment;
    std::vector<std::pair<juce::String, juce::String>> parameters; // name, value text
};

struct SourceConnection
{
    juce::uint32 source = 0;
    int sourceChannel = 0;
    juce::uint32 destination = 0;
    int destinationChannel = 0;
};

struct EffectSource
{
    juce::String comment;
    std::vector<SourceNode> nodes;
    std::vector<SourceConnection> connections;
};

// Reads a source's text; the failure names the field that is wrong ("nodes[2].id: ...").
juce::Result parseEffectSource (const juce::String& json, EffectSource& source);

} // namespace vel::efxtool
