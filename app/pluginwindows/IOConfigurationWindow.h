// The "IO" window's content: the processor's input and output buses ("Input Configuration",
// "Output Configuration"), each bus with its name ("Bus Name:"), its channel layout ("Channel
// Layout:", the layouts the processor accepts for it) and whether it is "Enabled". A choice is
// applied to the node in its graph (NodeLayoutChange), which may move other buses along when the
// processor only accepts them together; the rows then show what the processor took.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace vel::pluginwindows
{

class IOConfigurationWindow : public juce::AudioProcessorEditor
{
public:
    // graph: where the node is; without one the layouts are shown but cannot be changed.
    IOConfigurationWindow (juce::AudioProcessorGraph::Node& node, juce::AudioProcessorGraph* graph);
    ~IOConfigurationWindow() override;

    // Shows the processor's buses as they are now.
    void update();

    void resized() override;

    static constexpr int width = 400;

private:
    class BusRow;
    class Section;

    bool applyLayout (const juce::AudioProcessor::BusesLayout& layout);

    juce::AudioProcessorGraph::Node& node;
    juce::AudioProcessorGraph* graph;
    std::unique_ptr<Section> inputs, outputs;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IOConfigurationWindow)
};

} // namespace vel::pluginwindows
