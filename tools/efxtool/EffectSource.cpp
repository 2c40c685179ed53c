/*
 * Parses and checks the JSON of an effect source into an EffectSource. parseEffectSource reads the
 * root, each node through readNode and each connection through readEnd, rejecting unknown fields,
 * wrong types, numbers out of range, duplicate node ids and connections to nodes that do not
 * exist; each message names the path of the value, as nodes[2].x does. Everything is read into a
 * local copy that is moved out only on success, so a failed parse leaves the caller's source as it
 * was.
 */
#include "EffectSource.h"

namespace vel::efxtool
{

namespace
{
// A JSON object; the framework's var counts arrays as objects too.
bool isJsonObject (const juce::var& value)
{
    return value.getDynamicObject() != nullptr;
}

// Callers have checked isJsonObject first; the first unknown field fails with the list of known
// ones.
juce::Result checkKeys (const juce::var& object, const juce::String& where, const juce::StringArray& allowed)
{
    for (const auto& property : object.getDynamicObject()->getProperties())
        if (!allowed.contains (property.name.toString()))
            return juce::Result::fail (where + ": unknown field \"" + property.name.toString() +
                                       "\" (known: " + allowed.joinIntoString (", ") + ")");
    return juce::Result::ok();
}

// Accepts int, int64 or double: 3.0 passes, 3.5 fails, and the text "3" fails.
bool isWholeNumber (const juce::var& value, double low, double high)
{
    if (!(value.isInt() || value.isInt64() || value.isDouble()))
        return false;
    const auto number = static_cast<double> (value);
    return std::isfinite (number) && number == std::floor (number) && number >= low && number <= high;
}

// A missing field keeps the node's existing value; the negated comparisons make NaN fail, and 0
// and 1 are both allowed.
juce::Result readPlace (const juce::var& node, const char* name, const juce::String& where, double& place)
{
    if (!node.hasProperty (name))
        return juce::Result::ok();
    const auto value = node[name];
    if (!(value.isInt() || value.isInt64() || value.isDouble()) || !(static_cast<double> (value) >= 0.0) ||
        !(static_cast<double> (value) <= 1.0))
        return juce::Result::fail (where + "." + name + ": must be a number from 0 to 1");
    place = static_cast<double> (value);
    return juce::Result::ok();
}

juce::Result readComment (const juce::var& object, const juce::String& where, juce::String& comment)
{
    if (!object.hasProperty ("comment"))
        return juce::Result::ok();
    if (!object["comment"].isString())
        return juce::Result::fail (where + ".comment: must be a text");
    comment = object["comment"].toString();
    return juce::Result::ok();
}

// The node id may reach 4294967295 and goes through int64 so values above the int range survive; a
// missing end reads as void and fails the array test.
juce::Result readEnd (const juce::var& connection, const char* name, const juce::String& where, juce::uint32& node,
                      int& channel)
{
    const auto end = connection[name];
    if (!end.isArray() || end.size() != 2 || !isWholeNumber (end[0], 1, 4294967295.0) ||
        !isWholeNumber (end[1], 0, std::numeric_limits<int>::max()))
        return juce::Result::fail (where + "." + name + ": must be [node id, channel]");
    node = static_cast<juce::uint32> (static_cast<juce::int64> (end[0]));
    channel = static_cast<int> (end[1]);
    return juce::Result::ok();
}

juce::Result readNode (const juce::var& value, const juce::String& where, SourceNode& node)
{
    if (!isJsonObject (value))
        return juce::Result::fail (where + ": must be an object");
    if (auto r = checkKeys (value, where, {"id", "plugin", "x", "y", "comment", "parameters"}); r.failed())
        return r;
    if (!isWholeNumber (value["id"], 1, 4294967295.0))
        return juce::Result::fail (where + ".id: must be a whole number from 1 to 4294967295");
    node.id = static_cast<juce::uint32> (static_cast<juce::int64> (value["id"]));
    // The name is trimmed, so one of only spaces is rejected.
    if (!value["plugin"].isString() || value["plugin"].toString().trim().isEmpty())
        return juce::Result::fail (where + ".plugin: must name a built-in processor or a plug-in bundle");
    node.plugin = value["plugin"].toString().trim();
    if (auto r = readComment (value, where, node.comment); r.failed())
        return r;
    if (auto r = readPlace (value, "x", where, node.x); r.failed())
        return r;
    if (auto r = readPlace (value, "y", where, node.y); r.failed())
        return r;

    if (value.hasProperty ("parameters"))
    {
        const auto parameters = value["parameters"];
        if (!isJsonObject (parameters))
            return juce::Result::fail (where + ".parameters: must be an object of names and values");
        for (const auto& parameter : parameters.getDynamicObject()->getProperties())
        {
            // Numbers and booleans are kept as text and parsed later by the builder's
            // setParameter, so 0.5 is stored as "0.5".
            if (!(parameter.value.isString() || parameter.value.isInt() || parameter.value.isInt64() ||
                  parameter.value.isDouble() || parameter.value.isBool()))
                return juce::Result::fail (where + ".parameters." + parameter.name.toString() +
                                           ": must be a text or a number");
            node.parameters.emplace_back (parameter.name.toString(), parameter.value.toString());
        }
    }
    return juce::Result::ok();
}
} // namespace

juce::Result parseEffectSource (const juce::String& json, EffectSource& source)
{
    juce::var root;
    if (auto r = juce::JSON::parse (json, root); r.failed())
        return juce::Result::fail ("not JSON: " + r.getErrorMessage());
    if (!isJsonObject (root))
        return juce::Result::fail ("the source must be a JSON object with \"nodes\" and \"connections\"");
    if (auto r = checkKeys (root, "source", {"comment", "nodes", "connections"}); r.failed())
        return r;

    EffectSource read;
    if (auto r = readComment (root, "source", read.comment); r.failed())
        return r;
    const auto nodes = root["nodes"];
    // A missing "nodes" reads as void and fails this check as well.
    if (!nodes.isArray() || nodes.size() == 0)
        return juce::Result::fail ("nodes: must be a list of at least one node");
    for (int i = 0; i < nodes.size(); ++i)
    {
        SourceNode node;
        if (auto r = readNode (nodes[i], "nodes[" + juce::String (i) + "]", node); r.failed())
            return r;
        // A repeated id is reported at the later node's index.
        for (const auto& other : read.nodes)
            if (other.id == node.id)
                return juce::Result::fail ("nodes[" + juce::String (i) + "].id: " + juce::String (node.id) +
                                           " is used twice");
        read.nodes.push_back (std::move (node));
    }

    const auto connections = root["connections"];
    // "connections" may be left out: void has size 0 and the loop does not run.
    if (!connections.isVoid() && !connections.isArray())
        return juce::Result::fail ("connections: must be a list");
    for (int i = 0; i < connections.size(); ++i)
    {
        const auto where = "connections[" + juce::String (i) + "]";
        const auto value = connections[i];
        if (!isJsonObject (value))
            return juce::Result::fail (where + ": must be an object with \"from\" and \"to\"");
        if (auto r = checkKeys (value, where, {"from", "to"}); r.failed())
            return r;
        SourceConnection connection;
        if (auto r = readEnd (value, "from", where, connection.source, connection.sourceChannel); r.failed())
            return r;
        if (auto r = readEnd (value, "to", where, connection.destination, connection.destinationChannel); r.failed())
            return r;
        // Both ends must name a node already read; channel numbers are checked only when the graph
        // is built.
        for (const auto id : {connection.source, connection.destination})
            if (std::none_of (read.nodes.begin(), read.nodes.end(), [id] (const auto& n) { return n.id == id; }))
                return juce::Result::fail (where + ": no node has the id " + juce::String (id));
        read.connections.push_back (connection);
    }

    // Reached only when every part was read, so the output is never left half filled.
    source = std::move (read);
    return juce::Result::ok();
}

} // namespace vel::efxtool
