/*
 * Keeps the windows opened on the graph's nodes, at most one per node and window type, and
 * registers itself as the graph's window host for its lifetime. windows owns each window; a
 * window's close button removes itself from that array, and the host clears it when closing.
 */
#include "PluginWindowHost.h"

namespace vel::pluginwindows
{

PluginWindowHost::PluginWindowHost (engine::PluginGraph& g) : graph (&g)
{
    g.setWindowHost (this);
}

PluginWindowHost::~PluginWindowHost()
{
    // Unregisters only while the graph still points at this host, so a host set later is not cut
    // off.
    if (auto* g = graph.get(); g != nullptr && g->getWindowHost() == this)
        g->setWindowHost (nullptr);
    closeAllWindows();
}

PluginWindow* PluginWindowHost::getWindowFor (juce::AudioProcessorGraph::NodeID nodeId, PluginWindow::Type type) const
{
    for (auto* window : windows)
        if (window->node->nodeID == nodeId && window->type == type)
            return window;
    return nullptr;
}

PluginWindow* PluginWindowHost::showWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindow::Type type)
{
    if (node == nullptr || node->getProcessor() == nullptr)
        return nullptr;

    auto* window = getWindowFor (node->nodeID, type);
    if (window == nullptr)
    {
        auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
        // An internal plug-in without its own editor asks for the audio settings instead of a
        // normal window; nothing is opened and null is returned.
        if (type == PluginWindow::Type::normal && onAudioSettingsRequested != nullptr && plugin != nullptr &&
            !plugin->hasEditor() && plugin->getPluginDescription().pluginFormatName == "Internal")
        {
            onAudioSettingsRequested();
            return nullptr;
        }
        auto* g = graph.get();
        window = windows.add (new PluginWindow (node, type, windows, g != nullptr ? &g->graph : nullptr));
    }
    window->toFront (true);
    return window;
}

void PluginWindowHost::openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindow::Type type)
{
    showWindowFor (std::move (node), type);
}

bool PluginWindowHost::closeAllWindows()
{
    const bool anyOpen = !windows.isEmpty();
    windows.clear();
    return anyOpen;
}

void PluginWindowHost::closeWindowsOfRemovedNodes()
{
    auto* g = graph.get();
    // Walks backwards so removals do not skip entries; a window goes when its node id now names
    // another node or no node, or when the graph is gone.
    for (int i = windows.size(); --i >= 0;)
    {
        const auto& node = windows[i]->node;
        if (g == nullptr || g->graph.getNodeForId (node->nodeID) != node.get())
            windows.remove (i);
    }
}

} // namespace vel::pluginwindows
