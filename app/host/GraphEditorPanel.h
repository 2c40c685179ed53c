// The editing area of the effect graph: the nodes as boxes at their places, named after their
// processors, and the connections between them. It is also the last hop of an effect request: on
// code 3 it loads "effect/<name>.efx" from the application's folder into the graph, and a name
// without a file leaves the graph as it was, silently.
#pragma once

#include "PluginGraph.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::engine
{
class MyPluginList;
}

namespace vel::host
{

class GraphEditorPanel : public juce::Component, public juce::ChangeListener, public juce::MessageListener
{
public:
    GraphEditorPanel (engine::PluginGraph& graph, engine::MyPluginList& pluginList);
    ~GraphEditorPanel() override;

    // Brings the drawing up to date with the graph.
    void updateComponents();

    // The effect of that name when its file exists; true when a file was found and asked for.
    bool loadEffectByName (const juce::String& effectName);

    void paint (juce::Graphics& g) override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void handleMessage (const juce::Message& message) override;

    // Where a node's box sits in the panel, from its place in the graph.
    juce::Rectangle<float> getNodeBounds (const juce::AudioProcessorGraph::Node& node) const;

private:
    engine::PluginGraph& graph;
    engine::MyPluginList& pluginList;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphEditorPanel)
};

} // namespace vel::host
