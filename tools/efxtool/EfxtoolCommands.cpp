/*
 * Carries out the commands that need only the key. Each reads or writes an effect file through
 * EfxFile and prints its result to out. A failure becomes one line on err through complain, whose
 * exitBadFile a command returns directly. inspect and validate read files the same way; inspect
 * then lists the graph with describeGraph, while validate only prints ok for each file.
 */
#include "EfxtoolCommands.h"

#include "EfxFile.h"
#include "GraphXmlFields.h"

namespace vel::efxtool
{

namespace
{
// Lets a juce::String go to a std::ostream as its UTF-8 bytes.
std::ostream& operator<< (std::ostream& stream, const juce::String& text)
{
    return stream << text.toRawUTF8();
}

// Files under the current folder as the user would have typed them, others in full.
juce::String displayPath (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    // isAChildOf holds at any depth below the current folder, so such files print relative, e.g.
    // out/voice.efx.
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

// Always returns exitBadFile, so a caller can return or store the result in one statement.
int complain (std::ostream& err, const juce::File& file, const juce::String& what)
{
    err << "efxtool: " << displayPath (file) << ": " << what << "\n";
    return exitBadFile;
}
} // namespace

int decipherCommand (const juce::File& file, const engine::EfxCipher& cipher, std::ostream& out, std::ostream& err)
{
    juce::MemoryBlock bytes;
    if (!file.existsAsFile() || !file.loadFileAsData (bytes))
        return complain (err, file, "cannot be read");

    juce::String text;
    if (const auto result = engine::EfxFile::decipherText (bytes, cipher, text); result.failed())
        return complain (err, file, result.getErrorMessage());

    out << text;
    if (!text.endsWithChar ('\n'))
        out << "\n";
    return exitDone;
}

int encipherCommand (const juce::File& xmlFile, const juce::File& outFile, const engine::EfxCipher& cipher,
                     std::ostream& out, std::ostream& err)
{
    if (!xmlFile.existsAsFile())
        return complain (err, xmlFile, "no such file");

    juce::XmlDocument document (xmlFile);
    const auto graph = document.getDocumentElement();
    if (graph == nullptr)
        return complain (err, xmlFile, "not XML: " + document.getLastParseError());
    // The root tag is checked before EfxFile::write is called, so a document of another kind is
    // never written to outFile.
    if (!graph->hasTagName ("FILTERGRAPH"))
        return complain (err, xmlFile,
                         "the root element is <" + graph->getTagName() + ">; an effect graph's is <FILTERGRAPH>");

    // A write failure names outFile, not the XML file.
    if (const auto result = engine::EfxFile::write (*graph, outFile, cipher); result.failed())
        return complain (err, outFile, result.getErrorMessage());

    out << "wrote " << displayPath (outFile) << "\n";
    return exitDone;
}

juce::String describeGraph (const juce::XmlElement& graph)
{
    juce::String text;
    juce::StringArray nodes, connections;

    // One line per FILTER, e.g. `  3  "VT Tone"  F  at (0.5, 0.5)  state 812 bytes` with F the
    // PLUGIN's format. A missing uid shows ?, a missing x or y shows 0, and a missing PLUGIN shows
    // (no plug-in) and -.
    for (const auto* filter : graph.getChildWithTagNameIterator ("FILTER"))
    {
        const auto* plugin = filter->getChildByName ("PLUGIN");
        juce::String state = "no state";
        // A STATE that parseState can't turn into a block is listed as damaged instead of failing
        // the listing.
        if (const auto* stateXml = filter->getChildByName ("STATE"))
        {
            const auto block = engine::GraphXmlFields::parseState (stateXml->getAllSubText());
            state = block ? "state " + juce::String (block->getSize()) + " bytes" : juce::String ("state damaged");
        }
        nodes.add ("  " + filter->getStringAttribute ("uid", "?") + "  \"" +
                   (plugin != nullptr ? plugin->getStringAttribute ("name") : juce::String ("(no plug-in)")) + "\"  " +
                   (plugin != nullptr ? plugin->getStringAttribute ("format") : juce::String ("-")) + "  at (" +
                   filter->getStringAttribute ("x", "0") + ", " + filter->getStringAttribute ("y", "0") + ")  " +
                   state);
    }

    // Missing channel or filter attributes print as empty text, e.g. "1: -> 3:0".
    for (const auto* connection : graph.getChildWithTagNameIterator ("CONNECTION"))
        connections.add ("  " + connection->getStringAttribute ("srcFilter") + ":" +
                         connection->getStringAttribute ("srcChannel") + " -> " +
                         connection->getStringAttribute ("dstFilter") + ":" +
                         connection->getStringAttribute ("dstChannel"));

    text << "nodes: " << nodes.size() << "\n";
    for (const auto& line : nodes)
        text << line << "\n";
    text << "connections: " << connections.size() << "\n";
    for (const auto& line : connections)
        text << line << "\n";
    return text;
}

int inspectCommand (const juce::File& file, const engine::EfxCipher& cipher, std::ostream& out, std::ostream& err)
{
    std::unique_ptr<juce::XmlElement> graph;
    if (const auto result = engine::EfxFile::read (file, cipher, graph); result.failed())
        return complain (err, file, result.getErrorMessage());

    out << describeGraph (*graph);
    return exitDone;
}

int validateCommand (const juce::Array<juce::File>& files, const engine::EfxCipher& cipher, std::ostream& out,
                     std::ostream& err)
{
    // Every file is tried even after one fails. A single failure leaves the result at exitBadFile,
    // because complain returns nothing else.
    int exitCode = exitDone;
    for (const auto& file : files)
    {
        std::unique_ptr<juce::XmlElement> graph;
        if (const auto result = engine::EfxFile::read (file, cipher, graph); result.failed())
            exitCode = complain (err, file, result.getErrorMessage());
        else
            out << displayPath (file) << ": ok\n";
    }
    return exitCode;
}

} // namespace vel::efxtool
