// Shows the plug-in windows of an effect graph's nodes: the graph document asks it to open a window
// when the user does or when a loaded effect file says one was open, and to close them when the
// graph is replaced or a node goes. Owns the open windows.
//
// It registers itself with the graph on construction and leaves on destruction (closing its
// windows), and it may go before or after the graph: whichever goes first, nothing points at it.
#pragma once

#include "PluginGraph.h"
#include "PluginWindow.h"

#include <functional>

namespace vel::pluginwindows
{

class PluginWindowHost : public engine::PluginGraph::WindowHost
{
public:
    explicit PluginWindowHost (engine::PluginGraph& graph);
    ~PluginWindowHost() override;

    // The built-in nodes that have no editor of their own (the graph's input and output) stand for
    // the audio device: asking for their normal window calls this instead, when it is set, and
    // opens no window.
    std::function<void()> onAudioSettingsRequested;

    // The window of that node and type, brought to the front; opened when there is none. Nothing
    // when the audio settings were shown instead.
    PluginWindow* showWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindow::Type type);
    PluginWindow* getWindowFor (juce::AudioProcessorGraph::NodeID nodeId, PluginWindow::Type type) const;
    int getNumWindows() const noexcept { return windows.size(); }

    void openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindow::Type type) override;
    bool closeAllWindows() override;
    void closeWindowsOfRemovedNodes() override;

private:
    juce::WeakReference<engine::PluginGraph> graph;
    juce::OwnedArray<PluginWindow> windows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindowHost)
};

} // namespace vel::pluginwindows
