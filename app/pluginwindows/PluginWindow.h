// A desktop window in which one node of the effect graph shows itself: its own editor, a generic
// parameter editor, its programs, its bus layouts or a log of its parameter events. The window
// keeps its state on the node, so an effect file saved later records which windows were open and
// where: "uiopen_<Type>" while it is open, "uiLastX_<Type>"/"uiLastY_<Type>" wherever it moves.
//
// The window holds a reference to the node, so the processor outlives the editor it shows even when
// the graph lets go of the node first (the document clears its graph before closing its windows).
#pragma once

#include "PluginWindowType.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::pluginwindows
{

class PluginWindow : public juce::DocumentWindow
{
public:
    using Type = engine::PluginWindowType;

    // Opens the window on the desktop. activeWindows owns it: the close button removes it from
    // there, which deletes it. graph: the graph the node is in, through which bus layout changes
    // are made; without it the IO window only shows the layouts.
    PluginWindow (juce::AudioProcessorGraph::Node::Ptr node, Type type, juce::OwnedArray<PluginWindow>& activeWindows,
                  juce::AudioProcessorGraph* graph = nullptr);
    ~PluginWindow() override;

    const juce::AudioProcessorGraph::Node::Ptr node;
    const Type type;

    // The key of one of the node properties this window keeps: prefix "uiopen_", "uiLastX_" or
    // "uiLastY_" followed by the type's name.
    static juce::String propertyKey (const char* prefix, Type type);

    void moved() override;
    void closeButtonPressed() override;

    // The size the window is centred with before it takes its content's size.
    static constexpr int initialWidth = 400, initialHeight = 300;

private:
    juce::OwnedArray<PluginWindow>& activeWindows;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};

} // namespace vel::pluginwindows
