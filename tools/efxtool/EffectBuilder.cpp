/*
 * Turns a parsed effect source into a saved effect file. describe resolves each node's plug-in
 * through findPlugin, built-in processors first and then a VST3 bundle in the app's vst folder,
 * and writes the FILTERGRAPH XML the graph document reads. build loads that XML into a keyed
 * PluginGraph, checks that every node was created, sets and reads back each parameter, checks that
 * every connection was kept, and saves. The first failure ends the build with a message naming the
 * node or connection.
 */
#include "EffectBuilder.h"

#include "InternalPluginFormat.h"
#include "PluginGraph.h"

namespace vel::efxtool
{

namespace
{
juce::String nodeLabel (const SourceNode& node)
{
    return "node " + juce::String (node.id) + " (" + node.plugin + ")";
}

// Only the first parameter whose name matches exactly is set; names are compared as cut to 256
// characters.
juce::Result setParameter (juce::AudioProcessor& processor, const juce::String& name, const juce::String& text)
{
    for (auto* parameter : processor.getParameters())
    {
        if (parameter->getName (256) != name)
            continue;
        parameter->setValueNotifyingHost (parameter->getValueForText (text));

        // Read the value back as the plug-in shows it: a value out of range or a choice it does
        // not have would otherwise be clamped or dropped without a word.
        const auto shown = parameter->getText (parameter->getValue(), 64).trim();
        // A numeric text is compared by value within max(0.01, 0.5%): "1000" shown as "1004"
        // passes, "1010" fails. Any other text must match the shown text ignoring case, so "Hall"
        // matches "hall".
        const bool numeric = text.containsOnly ("-+.0123456789") && text.containsAnyOf ("0123456789");
        const bool taken = numeric ? std::abs (shown.getDoubleValue() - text.getDoubleValue()) <=
                                         std::max (0.01, 0.005 * std::abs (text.getDoubleValue()))
                                   : shown.equalsIgnoreCase (text.trim());
        if (!taken)
            return juce::Result::fail ("\"" + name + "\" set to \"" + text + "\" shows \"" + shown + "\"");
        return juce::Result::ok();
    }

    // On no match, every parameter name is listed so the source can be corrected.
    juce::StringArray names;
    for (auto* parameter : processor.getParameters())
        names.add ("\"" + parameter->getName (256) + "\"");
    return juce::Result::fail (
        "no parameter named \"" + name + "\"" +
        (names.isEmpty() ? juce::String (" (it has none)") : " (it has " + names.joinIntoString (", ") + ")"));
}
} // namespace

EffectBuilder::EffectBuilder (juce::AudioPluginFormatManager& formatsToUse, const juce::File& folder,
                              const engine::EfxKey& keyToUse)
    : formats (formatsToUse), appFolder (folder), key (keyToUse)
{
}

// Built-in types are matched first, ignoring case, so a built-in name wins over a bundle of the
// same name; the bundle is appFolder/vst/<name>.vst3, only the VST3 format looks at it, and its
// first type is used.
juce::Result EffectBuilder::findPlugin (const juce::String& name, juce::PluginDescription& description) const
{
    for (auto* format : formats.getFormats())
        if (auto* internal = dynamic_cast<engine::InternalPluginFormat*> (format))
            for (const auto& type : internal->builtInTypes())
                if (type.name.equalsIgnoreCase (name))
                {
                    description = type;
                    return juce::Result::ok();
                }

    const auto bundle = appFolder.getChildFile ("vst").getChildFile (name + ".vst3");
    for (auto* format : formats.getFormats())
    {
        // Without a VST3 format or without the bundle the loop ends and the failure below is
        // returned.
        if (format->getName() != "VST3" || !bundle.exists())
            continue;
        juce::OwnedArray<juce::PluginDescription> found;
        format->findAllTypesForFile (found, bundle.getFullPathName());
        if (found.isEmpty())
            return juce::Result::fail (bundle.getFullPathName() + " holds no VST3 plug-in");
        description = *found[0];
        return juce::Result::ok();
    }
    return juce::Result::fail ("no built-in processor is named \"" + name + "\" and there is no plug-in bundle " +
                               bundle.getFullPathName());
}

juce::Result EffectBuilder::describe (const EffectSource& source, std::unique_ptr<juce::XmlElement>& graph) const
{
    // Each FILTER takes the node id as its uid and carries the plug-in description; connections
    // are copied as given and checked only by build.
    auto graphXml = std::make_unique<juce::XmlElement> ("FILTERGRAPH");
    for (const auto& node : source.nodes)
    {
        juce::PluginDescription description;
        if (auto r = findPlugin (node.plugin, description); r.failed())
            return juce::Result::fail (nodeLabel (node) + ": " + r.getErrorMessage());
        auto* filter = graphXml->createNewChildElement ("FILTER");
        filter->setAttribute ("uid", juce::String (node.id));
        filter->setAttribute ("x", node.x);
        filter->setAttribute ("y", node.y);
        filter->addChildElement (description.createXml().release());
    }
    for (const auto& connection : source.connections)
    {
        auto* element = graphXml->createNewChildElement ("CONNECTION");
        element->setAttribute ("srcFilter", juce::String (connection.source));
        element->setAttribute ("srcChannel", connection.sourceChannel);
        element->setAttribute ("dstFilter", juce::String (connection.destination));
        element->setAttribute ("dstChannel", connection.destinationChannel);
    }
    graph = std::move (graphXml);
    return juce::Result::ok();
}

juce::Result EffectBuilder::build (const EffectSource& source, const juce::File& outFile) const
{
    std::unique_ptr<juce::XmlElement> graphXml;
    if (auto r = describe (source, graphXml); r.failed())
        return r;

    engine::PluginGraph document (formats, appFolder);
    // The key is handed to the document before it reads the graph or saves.
    document.setKey (key);
    document.fromGraphXml (*graphXml);

    auto& graph = document.graph;
    for (const auto& node : source.nodes)
    {
        // The lookup works because describe used each node id as its uid.
        auto* made = graph.getNodeForId (engine::PluginGraph::NodeID (node.id));
        if (made == nullptr)
        {
            // The graph leaves out what it cannot create; ask the format why.
            juce::PluginDescription description;
            // The node's index in source.nodes is also its FILTER's index, since describe added
            // the FILTERs in node order before any CONNECTION; the instance is created again only
            // to get the format's error text.
            description.loadFromXml (
                *graphXml->getChildElement (static_cast<int> (&node - source.nodes.data()))->getChildByName ("PLUGIN"));
            juce::String error;
            formats.createPluginInstance (document.locatePlugin (description), graph.getSampleRate(),
                                          graph.getBlockSize(), error);
            return juce::Result::fail (nodeLabel (node) + " could not be created: " +
                                       (error.isNotEmpty() ? error : juce::String ("the graph refused it")));
        }
        // Parameters are set in source order and the first failure stops the build.
        for (const auto& [name, value] : node.parameters)
            if (auto r = setParameter (*made->getProcessor(), name, value); r.failed())
                return juce::Result::fail (nodeLabel (node) + ": " + r.getErrorMessage());
    }

    for (const auto& c : source.connections)
    {
        const juce::AudioProcessorGraph::Connection connection{
            {engine::PluginGraph::NodeID (c.source), c.sourceChannel},
            {engine::PluginGraph::NodeID (c.destination), c.destinationChannel}};
        // The graph leaves out a connection it cannot make, so one that is not there now was
        // refused.
        if (!graph.isConnected (connection))
            return juce::Result::fail ("the connection " + juce::String (c.source) + ":" +
                                       juce::String (c.sourceChannel) + " -> " + juce::String (c.destination) + ":" +
                                       juce::String (c.destinationChannel) +
                                       " was refused: one of the nodes has no such channel");
    }

    // The save's result is the build's result.
    return document.saveDocument (outFile);
}

} // namespace vel::efxtool
