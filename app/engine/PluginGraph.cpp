/*
 * Implements the effect graph document: it builds the empty effect of an input and an output node,
 * adds plug-ins asynchronously, and turns the graph into a "FILTERGRAPH" XML tree and back, which
 * EfxFile enciphers with the key read at construction. Loading stops listening to the graph, fades
 * it out, and rebuilds nodes from "FILTER" elements (description, bus layout, state, place, window
 * properties) before the connections. It then fades back in, and settleAfterLoad clears the
 * changed flag only after the graph's queued notifications have passed. changeListenerCallback
 * compares a topology snapshot and the latency rebuild count so that rebuilds caused only by
 * latency are not counted as edits. Window actions go to an optional WindowHost, and recent files
 * go to an optional PropertySet.
 */
#include "PluginGraph.h"

#include "AppFolder.h"

#include "EfxFile.h"
#include "EfxKeyFile.h"
#include "GraphXmlFields.h"
#include "InternalPluginFormat.h"

namespace vel::engine
{

namespace
{
// The user-settings key under which the RecentlyOpenedFilesList is stored as one string.
const char* const recentFilesKey = "recentFilterGraphFiles";

// Builds a name such as "uiopen_" followed by the window type's name; the same names serve as node
// properties and as FILTER attributes, so save and load copy them one to one.
juce::String windowProperty (const char* prefix, PluginWindowType type)
{
    return juce::String (prefix) + getWindowTypeName (type);
}

// NaN or infinity becomes 0; anything else is clamped, so 1.3 gives 1.0 and -0.2 gives 0.0.
double clampedPlace (double value)
{
    return std::isfinite (value) ? juce::jlimit (0.0, 1.0, value) : 0.0;
}

//==============================================================================
// Bus layouts: "LAYOUT" holds "INPUTS" and "OUTPUTS", one "BUS" per bus with its index and its
// speaker arrangement in the framework's abbreviated form, or "disabled".
juce::String channelSetText (const juce::AudioChannelSet& set)
{
    return set.isDisabled() ? juce::String ("disabled") : set.getSpeakerArrangementAsString();
}

// Inputs are written before outputs, and buses are numbered from 0 in each direction.
std::unique_ptr<juce::XmlElement> layoutToXml (const juce::AudioProcessor& processor)
{
    auto layoutXml = std::make_unique<juce::XmlElement> ("LAYOUT");
    const auto layout = processor.getBusesLayout();
    for (const bool isInput : {true, false})
    {
        auto* direction = layoutXml->createNewChildElement (isInput ? "INPUTS" : "OUTPUTS");
        const auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
        for (int i = 0; i < buses.size(); ++i)
        {
            auto* bus = direction->createNewChildElement ("BUS");
            bus->setAttribute ("index", i);
            bus->setAttribute ("layout", channelSetText (buses.getReference (i)));
        }
    }
    return layoutXml;
}

// Works in two passes: first it matches each direction's bus count to the highest index listed,
// then it sets the wanted channel sets on one copy of the layout. wanted[0] holds inputs and
// wanted[1] outputs.
void applyLayoutFromXml (juce::AudioProcessor& processor, const juce::XmlElement& layoutXml)
{
    std::map<int, juce::AudioChannelSet> wanted[2];
    for (const bool isInput : {true, false})
    {
        const auto* direction = layoutXml.getChildByName (isInput ? "INPUTS" : "OUTPUTS");
        if (direction == nullptr)
            continue;

        // If it stays -1 because no BUS had a usable index, the trimming loop below removes buses
        // for as long as the processor lets it.
        int highestIndex = -1;
        bool refused = false;
        for (const auto* bus : direction->getChildWithTagNameIterator ("BUS"))
        {
            const auto index = GraphXmlFields::parseChannel (bus->getStringAttribute ("index"));
            if (!index)
                continue;
            // For example, a processor with one output bus and a BUS of index 2 gets addBus called
            // twice; the first refusal stops the reading of this direction.
            while (processor.getBusCount (isInput) <= *index)
                if (!processor.addBus (isInput))
                {
                    refused = true;
                    break;
                }
            if (refused)
                break;

            highestIndex = std::max (highestIndex, *index);
            const auto text = bus->getStringAttribute ("layout");
            // An empty layout attribute leaves that bus's current channel set in place.
            if (text.isNotEmpty())
                wanted[isInput ? 0 : 1][*index] = text == "disabled"
                                                      ? juce::AudioChannelSet::disabled()
                                                      : juce::AudioChannelSet::fromAbbreviatedString (text);
        }

        // The loop ends as soon as removeBus returns false, so a bus the processor won't drop
        // stays.
        while (processor.getBusCount (isInput) > highestIndex + 1 && processor.removeBus (isInput))
        {
        }
    }

    auto layout = processor.getBusesLayout();
    for (const bool isInput : {true, false})
    {
        auto& buses = isInput ? layout.inputBuses : layout.outputBuses;
        // Entries past the current bus count are skipped.
        for (const auto& [index, set] : wanted[isInput ? 0 : 1])
            if (index < buses.size())
                buses.getReference (index) = set;
    }
    // The whole layout is applied in one call, so the processor judges inputs and outputs
    // together.
    processor.setBusesLayout (layout);
}
} // namespace

//==============================================================================
PluginGraph::PluginGraph (juce::AudioPluginFormatManager& formats, const juce::File& folder)
    : juce::FileBasedDocument (".efx", "*.efx", "Load a graph", "Save a graph"), formatManager (formats),
      appFolder (folder == juce::File() ? ui::getAppFolder() : folder)
{
    // If the key file can't be read, cipher stays empty and keyStatus is what loadDocument and
    // saveDocument return.
    EfxKey key{};
    keyStatus = readEfxKey (getEfxKeyFile (appFolder), key);
    if (keyStatus.wasOk())
        cipher.emplace (key);

    // Gives stereo in and out, with a 441-sample block (10 ms at 44100 Hz), before any device has
    // set other values.
    graph.setPlayConfigDetails (2, 2, 44100.0, 441);
    buildEmptyEffect();
    listenToGraph (true);
}

PluginGraph::~PluginGraph()
{
    // Listening stops before the clear, so removing the nodes sends no changes into the document.
    listenToGraph (false);
    graph.clear();
    closeAllWindows();
}

void PluginGraph::setKey (const EfxKey& key)
{
    cipher.emplace (key);
    keyStatus = juce::Result::ok();
}

void PluginGraph::listenToGraph (bool shouldListen)
{
    // Guards against adding or removing this object as a listener twice.
    if (shouldListen == listening)
        return;
    listening = shouldListen;
    if (shouldListen)
    {
        graph.addChangeListener (this);
        graph.addListener (this);
    }
    else
    {
        graph.removeChangeListener (this);
        graph.removeListener (this);
    }
}

// The graph reports the nodes just added or removed a little later, on the message thread; the
// document is called unchanged only once those reports have passed.
void PluginGraph::settleAfterLoad()
{
    // The weak reference turns the queued call into nothing if the document has been destroyed by
    // then.
    juce::MessageManager::callAsync (
        [weakThis = juce::WeakReference<PluginGraph> (this)]
        {
            if (auto* self = weakThis.get())
            {
                self->setChangedFlag (false);
                // Records the loaded topology so that a later latency-only rebuild is recognised
                // as one.
                self->noteTopologySeen();
                self->listenToGraph (true);
            }
        });
}

//==============================================================================
void PluginGraph::startNewEffect()
{
    // Fades the graph out around the rebuild.
    graph.fadeOutForChange();
    buildEmptyEffect();
    graph.fadeInAfterChange();
}

void PluginGraph::buildEmptyEffect()
{
    // Windows are closed before the clear, so none is left showing a node that is gone.
    closeAllWindows();
    graph.clear();
    // An empty file makes the document untitled; getDocumentTitle then gives "Unnamed".
    setFile ({});
    // Adding the input and output nodes must not count as an edit; settleAfterLoad turns listening
    // back on.
    listenToGraph (false);

    // The first two internal types are the input and the output node.
    for (auto* format : formatManager.getFormats())
        if (auto* internal = dynamic_cast<InternalPluginFormat*> (format))
        {
            // Horizontally centred, with the input near the top and the output near the bottom.
            const juce::Point<double> places[] = {{0.5, 0.05}, {0.5, 0.95}};
            for (int i = 0; i < 2; ++i)
            {
                juce::String error;
                if (auto instance = formatManager.createPluginInstance (
                        internal->builtInTypes()[i], graph.getSampleRate(), graph.getBlockSize(), error))
                    if (auto node = graph.addNode (std::move (instance)))
                        placeNode (node->nodeID, places[i]);
            }
            // Only the first InternalPluginFormat found is used.
            break;
        }

    settleAfterLoad();
}

void PluginGraph::addProcessorAt (const juce::PluginDescription& description, juce::Point<double> position)
{
    // The instance arrives later in the callback, when the document may already be gone, so the
    // lambda holds only a weak reference.
    formatManager.createPluginInstanceAsync (
        description, graph.getSampleRate(), graph.getBlockSize(),
        [weakThis = juce::WeakReference<PluginGraph> (this),
         position] (std::unique_ptr<juce::AudioPluginInstance> instance, const juce::String& error)
        {
            auto* self = weakThis.get();
            if (self == nullptr)
                return;
            if (instance == nullptr)
            {
                juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Couldn't create plugin",
                                                        error);
                return;
            }
            // All buses are enabled before the node is added, so the graph sees every channel the
            // plug-in offers.
            instance->enableAllBuses();
            if (auto node = self->graph.addNode (std::move (instance)))
            {
                self->placeNode (node->nodeID, position);
                self->changed();
            }
        });
}

void PluginGraph::placeNode (NodeID nodeId, juce::Point<double> position)
{
    if (auto* node = graph.getNodeForId (nodeId))
    {
        // Places are kept as node properties, clamped to 0..1.
        node->properties.set ("x", clampedPlace (position.x));
        node->properties.set ("y", clampedPlace (position.y));
    }
}

juce::Point<double> PluginGraph::nodePlace (NodeID nodeId) const
{
    if (auto* node = graph.getNodeForId (nodeId))
        return {static_cast<double> (node->properties["x"]), static_cast<double> (node->properties["y"])};
    return {};
}

void PluginGraph::removeAllNodes()
{
    graph.fadeOutForChange();
    // clearNodes marks the document changed.
    clearNodes();
    // Silence either way; the fade back in lets the nodes the user adds next be heard.
    graph.fadeInAfterChange();
}

void PluginGraph::clearNodes()
{
    closeAllWindows();
    graph.clear();
    changed();
}

void PluginGraph::openWindowFor (juce::AudioProcessorGraph::Node::Ptr node, PluginWindowType type)
{
    if (windowHost != nullptr && node != nullptr)
        windowHost->openWindowFor (node, type);
}

bool PluginGraph::closeAllWindows()
{
    // Returns false when there is no host.
    return windowHost != nullptr && windowHost->closeAllWindows();
}

//==============================================================================
juce::String PluginGraph::getDocumentTitle()
{
    if (!getFile().exists())
        return "Unnamed";
    return getFile().getFileNameWithoutExtension();
}

juce::Result PluginGraph::loadDocument (const juce::File& file)
{
    // Without a cipher, the key-file problem is returned and the graph is left as it was.
    if (!cipher)
        return keyStatus;

    std::unique_ptr<juce::XmlElement> graphXml;
    // A read or decipher failure returns before anything in the playing graph is touched.
    if (auto result = EfxFile::read (file, *cipher, graphXml); result.failed())
        return result;

    // Listening stays off during the rebuild, so its notifications don't mark the loaded file as
    // edited.
    listenToGraph (false);
    graph.fadeOutForChange();
    fromGraphXml (*graphXml);
    graph.fadeInAfterChange();
    settleAfterLoad();
    return juce::Result::ok();
}

juce::Result PluginGraph::saveDocument (const juce::File& file)
{
    if (!cipher)
        return keyStatus;
    return EfxFile::write (*toGraphXml(), file, *cipher);
}

juce::File PluginGraph::getLastDocumentOpened()
{
    if (userSettings == nullptr)
        return {};
    juce::RecentlyOpenedFilesList recentFiles;
    recentFiles.restoreFromString (userSettings->getValue (recentFilesKey));
    // Index 0 is the most recently added file; an empty list gives a default File.
    return recentFiles.getFile (0);
}

void PluginGraph::setLastDocumentOpened (const juce::File& file)
{
    if (userSettings == nullptr)
        return;
    juce::RecentlyOpenedFilesList recentFiles;
    // addFile puts the file first, and the list keeps at most maxRecentFiles entries.
    recentFiles.setMaxNumberOfItems (maxRecentFiles);
    recentFiles.restoreFromString (userSettings->getValue (recentFilesKey));
    recentFiles.addFile (file);
    userSettings->setValue (recentFilesKey, recentFiles.toString());
}

void PluginGraph::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // A rebuild for a node's new latency (a plug-in that learnt its setting from the file just
    // loaded) leaves the nodes and connections as they were and is no edit of the document.
    const bool onlyLatency = currentTopology() == topologySeen && graph.getLatencyRebuilds() != latencyRebuildsSeen;
    noteTopologySeen();
    if (!onlyLatency)
        changed();
    // The graph has settled, so windows of nodes removed by this change can go.
    if (windowHost != nullptr)
        windowHost->closeWindowsOfRemovedNodes();
}

void PluginGraph::audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details)
{
    // The graph's delay follows its nodes (SwitchingGraph); that alone changes nothing stored.
    if (details.parameterInfoChanged || details.programChanged || details.nonParameterStateChanged ||
        !details.latencyChanged)
        changed();
}

PluginGraph::Topology PluginGraph::currentTopology() const
{
    Topology topology;
    // Node uids in the graph's order, compared with the defaulted operator==.
    for (auto* node : graph.getNodes())
        topology.nodes.push_back (node->nodeID.uid);
    topology.connections = graph.getConnections();
    return topology;
}

void PluginGraph::noteTopologySeen()
{
    topologySeen = currentTopology();
    latencyRebuildsSeen = graph.getLatencyRebuilds();
}

//==============================================================================
std::unique_ptr<juce::XmlElement> PluginGraph::toGraphXml() const
{
    auto graphXml = std::make_unique<juce::XmlElement> ("FILTERGRAPH");

    for (auto* node : graph.getNodes())
    {
        // Nodes whose processor isn't a plug-in instance are left out of the file.
        auto* plugin = dynamic_cast<juce::AudioPluginInstance*> (node->getProcessor());
        if (plugin == nullptr)
            continue;

        auto* filter = graphXml->createNewChildElement ("FILTER");
        // The uid is stored so that a load can recreate the node under the same id and CONNECTION
        // entries still match.
        filter->setAttribute ("uid", juce::String (node->nodeID.uid));
        filter->setAttribute ("x", static_cast<double> (node->properties["x"]));
        filter->setAttribute ("y", static_cast<double> (node->properties["y"]));

        for (const auto type : allPluginWindowTypes)
        {
            // Only window types with a "uiopen_" property are written, each as three string
            // attributes that parseInt reads back.
            if (!node->properties.contains (windowProperty ("uiopen_", type)))
                continue;
            for (const auto* prefix : {"uiLastX_", "uiLastY_", "uiopen_"})
                filter->setAttribute (windowProperty (prefix, type),
                                      node->properties[windowProperty (prefix, type)].toString());
        }

        filter->addChildElement (plugin->getPluginDescription().createXml().release());

        juce::MemoryBlock state;
        plugin->getStateInformation (state);
        // The plug-in state is stored as base64 text inside STATE.
        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());

        filter->addChildElement (layoutToXml (*plugin).release());
    }

    for (const auto& connection : graph.getConnections())
    {
        auto* element = graphXml->createNewChildElement ("CONNECTION");
        element->setAttribute ("srcFilter", juce::String (connection.source.nodeID.uid));
        element->setAttribute ("srcChannel", connection.source.channelIndex);
        element->setAttribute ("dstFilter", juce::String (connection.destination.nodeID.uid));
        element->setAttribute ("dstChannel", connection.destination.channelIndex);
    }

    return graphXml;
}

void PluginGraph::fromGraphXml (const juce::XmlElement& graphXml)
{
    clearNodes();

    for (const auto* filter : graphXml.getChildWithTagNameIterator ("FILTER"))
    {
        // Each filter marks a change; loadDocument's settleAfterLoad clears the flag afterwards.
        createNodeFromXml (*filter);
        changed();
    }

    for (const auto* element : graphXml.getChildWithTagNameIterator ("CONNECTION"))
    {
        const auto source = GraphXmlFields::parseNodeId (element->getStringAttribute ("srcFilter"));
        const auto sourceChannel = GraphXmlFields::parseChannel (element->getStringAttribute ("srcChannel"));
        const auto destination = GraphXmlFields::parseNodeId (element->getStringAttribute ("dstFilter"));
        const auto destinationChannel = GraphXmlFields::parseChannel (element->getStringAttribute ("dstChannel"));
        // A connection with any unparseable field is skipped.
        if (!source || !sourceChannel || !destination || !destinationChannel)
            continue;
        graph.addConnection ({{NodeID (*source), *sourceChannel}, {NodeID (*destination), *destinationChannel}});
    }

    // Drops the connections the graph judges illegal.
    graph.removeIllegalConnections();
}

juce::PluginDescription PluginGraph::locatePlugin (juce::PluginDescription description) const
{
    const auto vstFolder = appFolder.getChildFile ("vst");
    const auto& stored = description.fileOrIdentifier;

    if (description.pluginFormatName == "VST")
    {
        // Keeps only the file name after the last backslash, so "a\\b\\Echo.dll" becomes
        // <appFolder>/vst/Echo.dll.
        const auto name = stored.containsChar ('\\') ? stored.fromLastOccurrenceOf ("\\", false, false) : stored;
        description.fileOrIdentifier = appFolder.getFullPathName() + "/vst/" + name;
    }
    else if (description.pluginFormatName == "VST3" && stored.isNotEmpty() &&
             !juce::File::createFileWithoutCheckingPath (stored).exists())
    {
        // Takes the last path component after either separator, so "x/y/Echo.vst3" is looked for
        // as vst/Echo.vst3.
        const auto bundle = stored.fromLastOccurrenceOf ("/", false, false).fromLastOccurrenceOf ("\\", false, false);
        if (bundle.isNotEmpty())
            description.fileOrIdentifier = vstFolder.getChildFile (bundle).getFullPathName();
    }
    return description;
}

void PluginGraph::createNodeFromXml (const juce::XmlElement& filter)
{
    juce::PluginDescription description;
    bool described = false;
    // Uses the first PLUGIN child that loads as a description.
    for (const auto* child : filter.getChildWithTagNameIterator ("PLUGIN"))
        if (description.loadFromXml (*child))
        {
            described = true;
            break;
        }
    if (!described)
        return;

    const auto uid = GraphXmlFields::parseNodeId (filter.getStringAttribute ("uid"));
    // A missing uid, or one already taken, skips the filter, so the first FILTER with a given uid
    // wins.
    if (!uid || graph.getNodeForId (NodeID (*uid)) != nullptr)
        return;

    juce::String error;
    auto instance = formatManager.createPluginInstance (locatePlugin (description), graph.getSampleRate(),
                                                        graph.getBlockSize(), error);
    if (instance == nullptr)
        return;

    // The layout is set before addNode, so the graph sees the final buses.
    if (const auto* layoutXml = filter.getChildByName ("LAYOUT"))
        applyLayoutFromXml (*instance, *layoutXml);

    auto node = graph.addNode (std::move (instance), NodeID (*uid));
    if (node == nullptr)
        return;

    if (const auto* stateXml = filter.getChildByName ("STATE"))
        if (const auto state = GraphXmlFields::parseState (stateXml->getAllSubText()); state && state->getSize() > 0)
            node->getProcessor()->setStateInformation (state->getData(), static_cast<int> (state->getSize()));

    // Missing x or y attributes read as 0.0.
    placeNode (node->nodeID, {filter.getDoubleAttribute ("x"), filter.getDoubleAttribute ("y")});

    for (const auto type : allPluginWindowTypes)
    {
        const auto openName = windowProperty ("uiopen_", type);
        if (!filter.hasAttribute (openName))
            continue;
        for (const auto* prefix : {"uiLastX_", "uiLastY_", "uiopen_"})
            node->properties.set (
                windowProperty (prefix, type),
                GraphXmlFields::parseInt (filter.getStringAttribute (windowProperty (prefix, type))).value_or (0));
        // The window is opened only after all three properties are set, so the host can read the
        // stored place.
        if (static_cast<int> (node->properties[openName]) != 0)
            openWindowFor (node, type);
    }
}

} // namespace vel::engine
