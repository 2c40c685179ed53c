// The "Debug" window's content: a running log of the processor's parameter events, one line per
// value change ("parameter change: <name> (<value text>)") and per gesture ("gesture: <name> start"
// or "... end").
//
// Parameter callbacks may come from the audio thread or any other: they only append the event to
// the log under its lock and ask for a refresh, which the list box does later on the message
// thread. The lines are written there too, because a hosted plug-in's parameter names and value
// texts may be asked for on the message thread only (the VST3 host waits for it).
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

namespace vel::pluginwindows
{

class PluginDebugWindow : public juce::AudioProcessorEditor, private juce::ListBoxModel, private juce::AsyncUpdater
{
public:
    explicit PluginDebugWindow (juce::AudioProcessor& processor);
    ~PluginDebugWindow() override;

    // The whole log as lines. Message thread.
    juce::StringArray getLogLines() const;
    juce::ListBox& getList() noexcept { return list; }

    void resized() override;

    static constexpr int width = 500, height = 200;

    // The events as the processor reports them.
    class ParameterLog;

private:
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;

    void handleAsyncUpdate() override;

    std::shared_ptr<ParameterLog> log;
    // What the list box shows: the log's lines as of the last refresh. Message thread only.
    juce::StringArray shown;
    juce::ListBox list{"Log", this};

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginDebugWindow)
};

} // namespace vel::pluginwindows
