// An installation of the test's own for the graph document: a temporary application folder with a
// key file and a "vst" folder that holds the voice-effect bundles of this build, and the engine's
// plug-in formats.
#pragma once

#include "EfxCipher.h"
#include "PluginGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

namespace vel::graphtest
{

constexpr engine::EfxKey testKey{0x5a, 0x11, 0xc3, 0x07, 0x9e, 0x42, 0xd8, 0x6b, 0x30, 0xf5, 0x8c, 0x21};

// build/bin of this build.
juce::File binFolder();

class TestInstallation
{
public:
    TestInstallation();
    ~TestInstallation();

    juce::File folder;
    juce::AudioPluginFormatManager formats;

    juce::File file (const juce::String& relative) const { return folder.getChildFile (relative); }
    std::unique_ptr<engine::PluginGraph> makeGraph();

private:
    juce::TemporaryFile holder;
};

// Lets the messages the document posts (its changed flag, the graph's reports) be delivered.
void settle();

using NodeID = juce::AudioProcessorGraph::NodeID;

juce::AudioProcessorGraph::Node* nodeNamed (engine::PluginGraph& graph, const juce::String& name);
std::vector<juce::uint32> nodeIds (const engine::PluginGraph& graph);

// A voice effect from the installation's "vst" folder, by bundle name; nothing when it fails.
std::unique_ptr<juce::AudioPluginInstance> createPlugin (TestInstallation& installation,
                                                         const juce::String& bundleName);

juce::AudioProcessorParameter* parameterNamed (juce::AudioProcessor& processor, const juce::String& name);

// A graph with every kind of node: the I/O nodes, a voice effect (VST3, "VT Tone") in mono with
// parameters moved and a window remembered, and a noise reducer (built in), connected in a chain.
struct ChainGraph
{
    explicit ChainGraph (TestInstallation& installation);

    std::unique_ptr<engine::PluginGraph> graph;
    NodeID input, output, tone, denoise;
};

} // namespace vel::graphtest
