// efxtool's commands on effect files as its user runs them: exit codes and messages for every kind
// of bad command line, key and file, and files it writes read by the format's reader and the
// reverse.
#include "EfxFile.h"
#include "EfxKeyFile.h"
#include "EfxtoolProcess.h"

#include <gtest/gtest.h>

namespace vel::graphtest
{
namespace
{
using namespace vel::engine;

// The test's own key, written into each Folder's key file; a file enciphered with it does not read
// under efxtool's default key, which the last check of BadFilesFailWithTheReadersOwnTexts relies
// on.
constexpr EfxKey key{0x5a, 0x11, 0xc3, 0x07, 0x9e, 0x42, 0xd8, 0x6b, 0x30, 0xf5, 0x8c, 0x21};

// A scratch folder for one test, holding a key file in efxtool's text form; the folder and
// everything written into it are deleted when the Folder goes out of scope.
struct Folder
{
    juce::TemporaryFile holder;
    // The temporary file's path is used as a directory name, so the folder is unique to this test
    // run.
    juce::File folder = holder.getFile();
    juce::File keyFile = folder.getChildFile ("test.key");

    Folder()
    {
        folder.createDirectory();
        // The leading comment line shows that efxtool skips comment lines in a key file and reads
        // the key from the line after it.
        keyFile.replaceWithText ("# a key of the test's own\n" + efxKeyToText (key) + "\n");
    }
    ~Folder() { folder.deleteRecursively(); }
    juce::File file (const juce::String& name) const { return folder.getChildFile (name); }
    juce::String path (const juce::String& name) const { return file (name).getFullPathName(); }
};

// A minimal graph document in the format's own XML: two filters with ids 1 and 2 and one
// connection from 1:0 to 2:1, the same values the inspect test expects to see printed.
juce::XmlElement twoNodeGraph()
{
    juce::XmlElement graph ("FILTERGRAPH");
    for (int uid : {1, 2})
    {
        auto* filter = graph.createNewChildElement ("FILTER");
        filter->setAttribute ("uid", uid);
        filter->setAttribute ("x", 0.5);
        filter->setAttribute ("y", uid == 1 ? 0.05 : 0.95);
        auto* plugin = filter->createNewChildElement ("PLUGIN");
        plugin->setAttribute ("name", uid == 1 ? "Mic" : "Out");
        plugin->setAttribute ("format", "Internal");
        // The MemoryBlock copies the first 0 or 5 bytes of "state", so Mic gets an empty state and
        // Out a 5-byte one, printed by inspect as "state 0 bytes" and "state 5 bytes".
        juce::MemoryBlock state ("state", uid == 1 ? 0 : 5);
        filter->createNewChildElement ("STATE")->addTextElement (state.toBase64Encoding());
    }
    auto* connection = graph.createNewChildElement ("CONNECTION");
    connection->setAttribute ("srcFilter", 1);
    connection->setAttribute ("srcChannel", 0);
    connection->setAttribute ("dstFilter", 2);
    connection->setAttribute ("dstChannel", 1);
    return graph;
}

TEST (Efxtool, WrongCommandLinesAndKeysExitWithTheirCodes)
{
    Folder temp;
    const auto efx = temp.path ("a.efx");
    // Four hex digits where a key needs 24, so efxtool reports "not 4".
    temp.file ("bad.key").replaceWithText ("0123");
    struct Case
    {
        juce::StringArray arguments;
        int exitCode;
        const char* says;
    };
    // Usage errors exit with 2, key errors exit with 3, and help exits with 0; each case also
    // names the text its message must contain.
    const Case cases[] = {
        {{}, 2, "no command given"},
        {{"frobnicate"}, 2, "unknown command frobnicate"},
        {{"decipher"}, 2, "decipher takes 1 operand"},
        {{"encipher", "x.xml"}, 2, "encipher takes 2 operands"},
        {{"validate"}, 2, "validate takes 1 or more"},
        {{"inspect", efx, "--key"}, 2, "--key needs a file"},
        {{"inspect", efx, "--colour"}, 2, "unknown option --colour"},
        {{"inspect", efx, "--key", temp.path ("none.key")}, 3, "none.key is missing"},
        {{"inspect", efx, "--key", temp.path ("bad.key")}, 3, "must be 24 hexadecimal digits (12 bytes), not 4"},
        {{"help"}, 0, "usage: efxtool"},
    };
    for (const auto& c : cases)
    {
        const auto run = runEfxtool (c.arguments);
        // The command line and the full output are printed on failure so a broken case can be told
        // apart from the others.
        EXPECT_EQ (run.exitCode, c.exitCode) << c.arguments.joinIntoString (" ") << "\n" << run.output;
        EXPECT_TRUE (run.output.contains (c.says)) << c.arguments.joinIntoString (" ") << "\n" << run.output;
    }
}

TEST (Efxtool, BadFilesFailWithTheReadersOwnTexts)
{
    Folder temp;
    const EfxCipher cipher (key);
    ASSERT_TRUE (EfxFile::write (twoNodeGraph(), temp.file ("good.efx"), cipher).wasOk());
    // Thirteen bytes of plain text stand for a file cut short; the reader rejects it as Read File
    // Err.
    temp.file ("cut.efx").replaceWithData ("0123456789abc", 13);
    // create() leaves a zero-byte file, where writing empty data would not give one.
    temp.file ("empty.efx").create();
    const juce::String otherRoot = "<GRAPH/>";
    // The length + 1 includes the terminating zero, 9 bytes for "<GRAPH/>". The bytes decipher
    // correctly but have the wrong root, so the reader says "Not a valid graph file" and not Read
    // File Err.
    const auto otherRootBytes = cipher.encipher (otherRoot.toRawUTF8(), (size_t) otherRoot.length() + 1);
    temp.file ("graph-root.efx").replaceWithData (otherRootBytes.getData(), otherRootBytes.getSize());
    const auto keyArgument = temp.keyFile.getFullPathName();

    // validate goes on past a failing file and prints one line per file, including a missing one.
    // Its exit code is 1 if any file fails.
    auto run = runEfxtool ({"validate", "--key", keyArgument, temp.path ("good.efx"), temp.path ("cut.efx"),
                            temp.path ("empty.efx"), temp.path ("graph-root.efx"), temp.path ("missing.efx")});
    EXPECT_EQ (run.exitCode, 1) << run.output;
    for (const char* line : {"good.efx: ok", "cut.efx: Read File Err", "empty.efx: Read File Err",
                             "graph-root.efx: Not a valid graph file", "missing.efx: Read File Err"})
        EXPECT_TRUE (run.output.contains (line)) << line << "\n" << run.output;

    // With only the good file, validate exits with 0.
    EXPECT_EQ (runEfxtool ({"validate", "--key", keyArgument, temp.path ("good.efx")}).exitCode, 0);
    run = runEfxtool ({"decipher", "--key", keyArgument, temp.path ("cut.efx")});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("cut.efx: Read File Err")) << run.output;
    run = runEfxtool ({"inspect", "--key", keyArgument, temp.path ("graph-root.efx")});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("Not a valid graph file")) << run.output;

    // Under the shipped key (efxtool's default) the test's file does not decipher.
    run = runEfxtool ({"validate", temp.path ("good.efx")});
    EXPECT_EQ (run.exitCode, 1);
    EXPECT_TRUE (run.output.contains ("good.efx: Read File Err")) << run.output;
}

TEST (Efxtool, DeciphersAndInspectsWhatTheFormatWritesAndEnciphersWhatItReads)
{
    Folder temp;
    const EfxCipher cipher (key);
    const auto graph = twoNodeGraph();
    ASSERT_TRUE (EfxFile::write (graph, temp.file ("saved.efx"), cipher).wasOk());
    const auto keyArgument = temp.keyFile.getFullPathName();

    auto run = runEfxtool ({"decipher", "--key", keyArgument, temp.path ("saved.efx")});
    // ASSERT stops here, because the output compared next would be an error text.
    ASSERT_EQ (run.exitCode, 0) << run.output;
    // decipher prints exactly the XML text that EfxFile::write enciphered, with no extra lines.
    EXPECT_EQ (run.output, graph.toString());

    run = runEfxtool ({"inspect", "--key", keyArgument, temp.path ("saved.efx")});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    EXPECT_EQ (run.output, "nodes: 2\n"
                           "  1  \"Mic\"  Internal  at (0.5, 0.05)  state 0 bytes\n"
                           "  2  \"Out\"  Internal  at (0.5, 0.95)  state 5 bytes\n"
                           "connections: 1\n"
                           "  1:0 -> 2:1\n");

    // The deciphered text edited and enciphered again reads back with the edit, in the format's
    // own text (whatever spacing the edit had).
    temp.file ("edited.xml")
        .replaceWithText (runEfxtool ({"decipher", "--key", keyArgument, temp.path ("saved.efx")})
                              .output.replace ("dstChannel=\"1\"", "  dstChannel=\"0\""));
    // encipher takes the XML file first and the output file second, matching the "takes 2
    // operands" usage case.
    run = runEfxtool ({"encipher", "--key", keyArgument, temp.path ("edited.xml"), temp.path ("edited.efx")});
    ASSERT_EQ (run.exitCode, 0) << run.output;
    std::unique_ptr<juce::XmlElement> edited;
    ASSERT_TRUE (EfxFile::read (temp.file ("edited.efx"), cipher, edited).wasOk());
    EXPECT_EQ (edited->getChildByName ("CONNECTION")->getIntAttribute ("dstChannel", -1), 0);
    // Comparing the file's bytes with EfxFile::encipher of the parsed element shows efxtool writes
    // the reparsed XML in the format's own text, not the edited text with its extra spaces.
    juce::MemoryBlock written, expected = EfxFile::encipher (*edited, cipher);
    temp.file ("edited.efx").loadFileAsData (written);
    EXPECT_EQ (written, expected);

    temp.file ("not.xml").replaceWithText ("<FILTERGRAPH><FILTER>");
    temp.file ("other.xml").replaceWithText ("<GRAPH/>");
    for (const auto& [name, says] :
         {std::pair{"not.xml", "not XML"}, std::pair{"other.xml", "the root element is <GRAPH>"},
          std::pair{"absent.xml", "no such file"}})
    {
        run = runEfxtool ({"encipher", "--key", keyArgument, temp.path (name), temp.path ("out.efx")});
        EXPECT_EQ (run.exitCode, 1) << run.output;
        EXPECT_TRUE (run.output.contains (says)) << run.output;
    }
    // None of the three failing encipher runs left an output file behind.
    EXPECT_FALSE (temp.file ("out.efx").exists());
}

} // namespace
} // namespace vel::graphtest
