// The graph document: it owns the effect graph and makes it sound. Its player runs the graph inside
// the device manager's audio block, so the graph works on the microphone (graph input 0) and feeds
// device outputs 0-3. It also holds the editing area, the last hop of effect requests.
//
// Set-up and release follow one rule: the player is registered with the device manager only once
// the graph is in place, and it is taken out of the audio block (under the manager's audio-callback
// lock) and loses its processor (under its own lock) before the graph is deleted, so no block ever
// runs through a graph that is going away.
#pragma once

#include "GraphEditorPanel.h"
#include "MyPluginList.h"
#include "PluginGraph.h"
#include "PluginWindowHost.h"

#include <juce_audio_utils/juce_audio_utils.h>

namespace vel::engine
{
class SpecialAudioMgr;
}

namespace vel::host
{

class GraphDocumentComponent : public juce::Component, public juce::ChangeListener, public juce::MessageListener
{
public:
    // userSettings: the store that "doublePrecisionProcessing" is read from and the recently opened
    // effects are kept in; none reads false and keeps no list.
    GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager, engine::SpecialAudioMgr& deviceManager,
                            juce::KnownPluginList& knownPlugins, juce::MessageListener* hostListener,
                            juce::PropertySet* userSettings);
    ~GraphDocumentComponent() override;

    static constexpr const char* doublePrecisionKey = "doublePrecisionProcessing";

    engine::PluginGraph& getGraph() noexcept { return *graph; }
    GraphEditorPanel& getEditorPanel() noexcept { return *graphPanel; }
    juce::AudioProcessorPlayer& getPlayer() noexcept { return player; }
    engine::MyPluginList& getPluginList() noexcept { return *pluginList; }
    pluginwindows::PluginWindowHost& getWindowHost() noexcept { return *pluginWindows; }

    void resized() override;
    // Code 3 goes on to the editing area, which loads the effect.
    void handleMessage (const juce::Message& message) override;
    // The device manager changed; the player needs nothing from it that changes (no MIDI output
    // device is ever opened).
    void changeListenerCallback (juce::ChangeBroadcaster*) override {}

private:
    class TooltipBar;

    void setUp();
    void releaseGraph();

    engine::SpecialAudioMgr& deviceManager;
    juce::MessageListener* hostListener;
    const bool doublePrecision;

    std::unique_ptr<engine::PluginGraph> graph;
    // The plug-in windows of the graph's nodes, among them those a loaded effect says were open.
    std::unique_ptr<pluginwindows::PluginWindowHost> pluginWindows;
    juce::AudioProcessorPlayer player;
    juce::MidiKeyboardState keyboardState;
    juce::KnownPluginList listPlugins;
    std::unique_ptr<engine::MyPluginList> pluginList;

    std::unique_ptr<GraphEditorPanel> graphPanel;
    std::unique_ptr<juce::MidiKeyboardComponent> keyboardComp;
    std::unique_ptr<TooltipBar> statusBar;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (GraphDocumentComponent)
};

} // namespace vel::host
