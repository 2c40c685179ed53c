// What the plug-in window tests share: a main window that is the application's first top-level
// window, a chain graph with a window host, and a look at the texts a window shows.
#pragma once

#include "GraphTestSupport.h"
#include "PluginWindowHost.h"

#include <gtest/gtest.h>

namespace vel::windowtest
{

using engine::PluginWindowType;
using pluginwindows::PluginWindow;
using pluginwindows::PluginWindowHost;

// Every text the component and its children show: labels, buttons, combo boxes, list boxes' names.
juce::StringArray shownTexts (const juce::Component& component);

// Stands in for the panel's main window: made before any plug-in window, so it is the first
// top-level window.
std::unique_ptr<juce::DocumentWindow> makeMainWindow (juce::Rectangle<int> bounds);

// A voice-effect chain (graphtest::ChainGraph: input, noise reducer, "VT Tone" in mono, output)
// with a window host, under a main window.
class WindowsTest : public ::testing::Test
{
protected:
    void SetUp() override;
    void TearDown() override;

    juce::AudioProcessorGraph::Node::Ptr toneNode() const;
    juce::AudioProcessorGraph::Node::Ptr nodeFor (graphtest::NodeID id) const;

    graphtest::TestInstallation installation;
    std::unique_ptr<juce::DocumentWindow> mainWindow;
    std::unique_ptr<graphtest::ChainGraph> chain;
    std::unique_ptr<PluginWindowHost> host;
};

} // namespace vel::windowtest
