// The effect graph document: an audio processor graph working on the microphone, from its input
// node "麦克风声音" to its output node "输出到播放或录音", saved and loaded as enciphered ".efx"
// files (EfxFile). Node ids survive a save and load, so connections keep pointing at the same
// nodes; every node carries its position ("x", "y", 0..1) and the state of its plug-in windows.
//
// Everything here runs on the message thread; the graph itself is rendered on the audio thread by
// the graph player, and juce::AudioProcessorGraph swaps its render sequence in under its own lock.
// Loading a file fades the playing graph out first and back in after (SwitchingGraph).
#pragma once

#include "EfxCipher.h"
#include "PluginWindowType.h"
#include "SwitchingGraph.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

namespace vel::engine
{

class PluginGraph : public juce::FileBasedDocument, public juce::AudioProcessorListener, public juce::ChangeListener
{
public:
    using NodeID = juce::AudioProcessorGraph::NodeID;

    // Whoever shows the plug-in windows of the graph's nodes.
    struct WindowHost
    {
        virtual ~WindowHost() = default;
        virtual void openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindowType type) = 0;
        // Closes every window; true if any was open.
        virtual bool closeAllWindows() = 0;
        // Closes the windows whose node is no longer in the graph.
        virtual void closeWindowsOfRemovedNodes() = 0;
    };

    // The application folder is where the "vst" folder and the key file ("setting/efx.key") are
    // looked up; by default the application's folder (ui::getAppFolder).
    explicit PluginGraph (juce::AudioPluginFormatManager& formats, const juce::File& appFolder = {});
    ~PluginGraph() override;

    SwitchingGraph graph;

    // Editor actions on the playing graph: like loading an effect, each fades the graph out first and
    // back in after the change, so the voice is never cut off in mid-wave.
    void startNewEffect();
    void addProcessorAt (const juce::PluginDescription& description, juce::Point<double> position);
    void placeNode (NodeID nodeId, juce::Point<double> position);
    juce::Point<double> nodePlace (NodeID nodeId) const;
    void removeAllNodes();

    void setWindowHost (WindowHost* host) noexcept { windowHost = host; }
    WindowHost* getWindowHost() const noexcept { return windowHost; }
    void openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindowType type);
    bool closeAllWindows();

    // The store of the recently opened files ("recentFilterGraphFiles"); none keeps no list.
    void setUserSettings (juce::PropertySet* settings) noexcept { userSettings = settings; }
    static constexpr int maxRecentFiles = 10;

    // The key used for reading and writing; by default the one in the application folder's key
    // file. Without a usable key, load and save fail with what is wrong with the key file.
    void setKey (const EfxKey& key);
    juce::Result getKeyStatus() const { return keyStatus; }

    std::unique_ptr<juce::XmlElement> toGraphXml() const;
    void fromGraphXml (const juce::XmlElement& graphXml);

    // What a stored plug-in description becomes on this installation: VST2 plug-ins always come
    // from the "vst" folder, a VST3 bundle that is no longer where it was is looked for there.
    juce::PluginDescription locatePlugin (juce::PluginDescription description) const;

    //==============================================================================
    juce::String getDocumentTitle() override;
    juce::Result loadDocument (const juce::File& file) override;
    juce::Result saveDocument (const juce::File& file) override;
    juce::File getLastDocumentOpened() override;
    void setLastDocumentOpened (const juce::File& file) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override;

private:
    // The changes themselves, for callers that fade around them (or run before anything plays).
    void buildEmptyEffect();
    void clearNodes();

    void createNodeFromXml (const juce::XmlElement& filter);
    void listenToGraph (bool shouldListen);
    void settleAfterLoad();

    // The graph's nodes and connections, to tell an edit from a rebuild for a node's new latency.
    struct Topology
    {
        std::vector<juce::uint32> nodes;
        std::vector<juce::AudioProcessorGraph::Connection> connections;
        bool operator== (const Topology&) const = default;
    };
    Topology currentTopology() const;
    void noteTopologySeen();

    juce::AudioPluginFormatManager& formatManager;
    juce::File appFolder;
    WindowHost* windowHost = nullptr;
    juce::PropertySet* userSettings = nullptr;
    std::optional<EfxCipher> cipher;
    juce::Result keyStatus = juce::Result::ok();
    bool listening = false;
    Topology topologySeen;
    unsigned latencyRebuildsSeen = 0;

    JUCE_DECLARE_WEAK_REFERENCEABLE (PluginGraph)
    JUCE_DECLARE_NON_COPYABLE (PluginGraph)
};

} // namespace vel::engine
