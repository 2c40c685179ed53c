// The effect file's bytes: the cipher against a published Blowfish vector, the padding written
// and checked in full, the plain text's format, the reader's two failures, the key file, and the
// checked readers of numbers and state blocks.
#include "EfxFile.h"
#include "EfxKeyFile.h"
#include "GraphXmlFields.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace vel::graphtest
{
namespace
{
using namespace vel::engine;

// Twelve key bytes shared by every cipher and file test here; the key-file test also expects its
// hex text to parse back to exactly this array.
constexpr EfxKey key{0xf0, 0xe1, 0xd2, 0xc3, 0xb4, 0xa5, 0x96, 0x87, 0x78, 0x69, 0x5a, 0x4b};

// Copies a block's bytes into a vector so gtest can compare and print them element by element.
std::vector<std::uint8_t> bytesOf (const juce::MemoryBlock& block)
{
    const auto* data = static_cast<const std::uint8_t*> (block.getData());
    return {data, data + block.getSize()};
}

// ECB enciphers every block on its own, so the first block of the enciphered form of 8 bytes is
// that block enciphered: ciphertexts with any plain blocks, padding or not, are made of those.
juce::MemoryBlock encipherRawBlocks (const EfxCipher& cipher, const std::vector<std::uint8_t>& plain)
{
    // The plain size must be a multiple of 8, because each call reads a full 8 bytes from its
    // offset.
    juce::MemoryBlock out;
    for (size_t offset = 0; offset < plain.size(); offset += 8)
        out.append (cipher.encipher (plain.data() + offset, 8).getData(), 8);
    return out;
}

TEST (EfxCipher, EnciphersTheVariableKeyVectorWithLittleEndianWords)
{
    // Eric Young's variable-key set, 12-byte key: plain FEDCBA98 76543210 gives 9409DA87 A90F6BF2
    // as 32-bit halves. The file stores each half least significant byte first.
    const std::uint8_t plain[] = {0x98, 0xba, 0xdc, 0xfe, 0x10, 0x32, 0x54, 0x76};
    // A whole-block input gets a full block of padding, so 8 bytes come back as 16.
    const auto enciphered = bytesOf (EfxCipher (key).encipher (plain, sizeof (plain)));
    ASSERT_EQ (enciphered.size(), 16u);
    // Only the first block carries the vector's ciphertext; the second is the enciphered padding
    // block.
    EXPECT_EQ (std::vector<std::uint8_t> (enciphered.begin(), enciphered.begin() + 8),
               (std::vector<std::uint8_t>{0x87, 0xda, 0x09, 0x94, 0xf2, 0x6b, 0x0f, 0xa9}));
}

TEST (EfxCipher, PadsWithOneToEightBytesOfTheirCountAndStripsThem)
{
    const EfxCipher cipher (key);
    // Lengths 0 to 24 cover the empty input, every remainder modulo 8 and three whole-block
    // lengths.
    for (size_t length = 0; length <= 24; ++length)
    {
        std::vector<std::uint8_t> plain (length);
        for (size_t i = 0; i < length; ++i)
            plain[i] = (std::uint8_t) (i * 7 + 1);
        auto block = cipher.encipher (plain.data(), plain.size());
        // One to eight padding bytes, never zero: length 13 gives 8 - 5 = 3, while lengths 0, 8,
        // 16 and 24 each get a whole block of 8.
        const auto padding = 8 - length % 8;
        ASSERT_EQ (block.getSize(), length + padding) << length;

        // Decipher works in place on the block and returns the plain length, or -1; the following
        // lines read the deciphered bytes from the same block.
        const auto stripped = cipher.decipher (block.getData(), block.getSize());
        ASSERT_EQ (stripped, (int64_t) length);
        const auto deciphered = bytesOf (block);
        EXPECT_EQ (std::vector<std::uint8_t> (deciphered.begin(), deciphered.begin() + (long) length), plain);
        // Every padding byte, not only the last, must hold the padding count.
        for (size_t i = length; i < deciphered.size(); ++i)
            EXPECT_EQ (deciphered[i], padding) << "length " << length << " byte " << i;
    }
}

TEST (EfxCipher, RefusesPaddingUnlessEveryPaddingByteIsItsCount)
{
    const EfxCipher cipher (key);
    struct Case
    {
        std::vector<std::uint8_t> lastBlock;
        int64_t plainLength; // -1: refused
    };
    // A fixed 8-byte first block comes first, so an accepted length is 8 + (8 - count): a final 1
    // gives 15, three 3s give 13, and eight 8s give 8. Refused are counts of 0 or above 8, and any
    // padding byte that differs from the count.
    const Case cases[] = {
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 1}, 15},
        {{'a', 'b', 'c', 'd', 'e', 'f', 3, 3}, -1}, // the last byte alone would say 3
        {{'a', 'b', 'c', 'd', 'e', 3, 3, 3}, 13},
        {{'a', 'b', 'c', 'd', 'e', 2, 3, 3}, -1},
        {{8, 8, 8, 8, 8, 8, 8, 8}, 8},
        {{7, 8, 8, 8, 8, 8, 8, 8}, -1},
        {{8, 8, 8, 8, 8, 8, 8, 7}, -1},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0}, -1},
        {{9, 9, 9, 9, 9, 9, 9, 9}, -1},
        {{'a', 'b', 'c', 'd', 'e', 'f', 'g', 0xff}, -1},
    };
    for (const auto& c : cases)
    {
        // The leading data block keeps a whole-block padding case from leaving no plain text at
        // all.
        std::vector<std::uint8_t> plain{'<', 'x', '/', '>', 0, 1, 2, 3};
        plain.insert (plain.end(), c.lastBlock.begin(), c.lastBlock.end());
        // Raw blocks add no padding of their own, so each case's last block is the one whose
        // padding decipher checks.
        auto bytes = encipherRawBlocks (cipher, plain);
        EXPECT_EQ (cipher.decipher (bytes.getData(), bytes.getSize()), c.plainLength)
            << "last byte " << (int) c.lastBlock.back();
    }
}

TEST (EfxCipher, RefusesLengthsThatAreNotWholeBlocks)
{
    const EfxCipher cipher (key);
    // Zero is refused as well: an empty input has no last block to hold padding.
    for (const size_t size : {0, 1, 7, 9, 13, 15})
    {
        std::vector<std::uint8_t> bytes (size, 8);
        EXPECT_EQ (cipher.decipher (bytes.data(), bytes.size()), -1) << size;
    }
}

//==============================================================================
struct TempFolder
{
    // The temporary file only supplies an unused path; the folder is made there and removed with
    // its contents on destruction. Member order matters, because folder is initialised from
    // holder.
    juce::TemporaryFile holder;
    juce::File folder = holder.getFile();
    TempFolder() { folder.createDirectory(); }
    ~TempFolder() { folder.deleteRecursively(); }
};

// A one-filter graph whose name has characters beyond ASCII and whose long description pushes the
// next attribute past column 60, so the writer's line breaking and character references both show
// up in the text.
juce::XmlElement smallGraph()
{
    juce::XmlElement graph ("FILTERGRAPH");
    auto* filter = graph.createNewChildElement ("FILTER");
    filter->setAttribute ("uid", 1);
    filter->setAttribute ("x", 0.5);
    filter->setAttribute ("y", 0.05);
    auto* plugin = filter->createNewChildElement ("PLUGIN");
    plugin->setAttribute ("name",
                          juce::CharPointer_UTF8 ("\xe9\xba\xa6\xe5\x85\x8b\xe9\xa3\x8e\xe5\xa3\xb0\xe9\x9f\xb3"));
    plugin->setAttribute ("descriptiveName", "a long enough description to wrap the line at sixty columns");
    plugin->setAttribute ("format", "Internal");
    return graph;
}

TEST (EfxFile, PlainTextIsTheDefaultXmlTextWithOneZeroByte)
{
    const auto graph = smallGraph();
    // The enciphered bytes are deciphered in place below, so the same block then holds the plain
    // text.
    auto bytes = EfxFile::encipher (graph, EfxCipher (key));
    // The returned length counts the trailing zero byte, which is why the text is taken as length
    // - 1 bytes.
    const auto length = EfxCipher (key).decipher (bytes.getData(), bytes.getSize());
    ASSERT_GT (length, 0);

    const auto* plain = static_cast<const char*> (bytes.getData());
    EXPECT_EQ (plain[length - 1], 0);
    const auto text = juce::String::fromUTF8 (plain, (int) length - 1);
    // The text opens with the XML declaration and a blank line, with CR LF line ends.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<FILTERGRAPH>\r\n"));
    EXPECT_EQ (text, graph.toString());
    // Lines end in CR LF only; an attribute that would start past column 60 goes on a line of its
    // own; characters beyond ASCII are written as character references.
    EXPECT_EQ (text.replace ("\r\n", "").indexOfAnyOf ("\r\n"), -1);
    // The format attribute moves to its own line, indented by twelve spaces.
    EXPECT_TRUE (text.contains ("sixty columns\"\r\n            format=\"Internal\"/>")) << text;
    EXPECT_TRUE (text.contains ("<PLUGIN name=\"&#40614;&#20811;&#39118;&#22768;&#38899;\"")) << text;
}

TEST (EfxFile, ReadsWhatItWrites)
{
    TempFolder temp;
    const EfxCipher cipher (key);
    // The parent folders do not exist yet; write must create them.
    const auto file = temp.folder.getChildFile ("sub/folder/effect.efx");
    ASSERT_TRUE (EfxFile::write (smallGraph(), file, cipher).wasOk());

    std::unique_ptr<juce::XmlElement> read;
    ASSERT_TRUE (EfxFile::read (file, cipher, read).wasOk());
    EXPECT_TRUE (read->isEquivalentTo (new juce::XmlElement (smallGraph()), false));
    // The file on disk holds whole 8-byte blocks only.
    EXPECT_EQ (file.getSize() % 8, 0);
}

TEST (EfxFile, FailsWithTheReadersTextsAndLeavesTheCallersGraph)
{
    TempFolder temp;
    const EfxCipher cipher (key);
    // Wraps arbitrary text exactly as the writer frames its own, with one zero byte and proper
    // padding, so only the text content is wrong.
    const auto enciphered = [&] (const juce::String& text)
    {
        juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8());
        plain.append ("", 1);
        return cipher.encipher (plain.getData(), plain.getSize());
    };
    auto otherKey = key;
    // A key that differs from the real one in a single bit.
    otherKey[11] ^= 1;

    struct Case
    {
        const char* what;
        juce::MemoryBlock bytes;
        const char* failure;
    };
    const auto valid = EfxFile::encipher (smallGraph(), cipher);
    // Three bytes short, so the file is no longer whole blocks.
    juce::MemoryBlock cut (valid.getData(), valid.getSize() - 3);
    juce::MemoryBlock thirteen (valid.getData(), 13);
    // Still whole blocks, but an enciphered data block now stands where the padding block was.
    juce::MemoryBlock lastBlockLost (valid.getData(), valid.getSize() - 8);
    // Damage to size, padding or key is expected as readFileError. Ciphertext that deciphers
    // properly but holds text that is not a FILTERGRAPH document, or is nested too deeply, is
    // expected as notAGraphError.
    const Case cases[] = {
        {"0 bytes", {}, EfxFile::readFileError},
        {"13 bytes", thirteen, EfxFile::readFileError},
        {"cut inside a block", cut, EfxFile::readFileError},
        {"last block lost", lastBlockLost, EfxFile::readFileError},
        {"other key", EfxFile::encipher (smallGraph(), EfxCipher (otherKey)), EfxFile::readFileError},
        {"GRAPH root", enciphered ("<?xml version=\"1.0\"?><GRAPH><FILTER uid=\"1\"/></GRAPH>"),
         EfxFile::notAGraphError},
        {"no XML", enciphered ("FILTERGRAPH"), EfxFile::notAGraphError},
        {"empty text", enciphered (""), EfxFile::notAGraphError},
        {"unclosed root", enciphered ("<FILTERGRAPH><FILTER uid=\"1\">"), EfxFile::notAGraphError},
        {"nested 100 deep", enciphered ("<FILTERGRAPH>" + juce::String::repeatedString ("<a>", 100) + "</FILTERGRAPH>"),
         EfxFile::notAGraphError},
        // Deep enough to overflow the parser's stack if it ever reached it.
        {"nested 300000 deep",
         enciphered ("<FILTERGRAPH>" + juce::String::repeatedString ("<a>", 300000) +
                     juce::String::repeatedString ("</a>", 300000) + "</FILTERGRAPH>"),
         EfxFile::notAGraphError},
    };
    for (const auto& c : cases)
    {
        // All cases reuse one file name, so each case deletes the previous one first.
        const auto file = temp.folder.getChildFile ("damaged.efx");
        // (Replacing with no data would delete the file.)
        file.deleteFile();
        ASSERT_TRUE (c.bytes.isEmpty() ? file.create().wasOk()
                                       : file.replaceWithData (c.bytes.getData(), c.bytes.getSize()));
        // Confirms the file holds exactly the case's bytes, so each case tests what it claims.
        ASSERT_EQ (file.getSize(), (juce::int64) c.bytes.getSize()) << c.what;
        // A sentinel element; a failed read must leave the caller's pointer untouched.
        auto previous = std::make_unique<juce::XmlElement> ("PREVIOUS");
        const auto* previousAddress = previous.get();
        const auto result = EfxFile::read (file, cipher, previous);
        EXPECT_EQ (result.getErrorMessage(), juce::String (c.failure)) << c.what;
        EXPECT_EQ (previous.get(), previousAddress) << c.what;
    }

    // A file that does not exist fails with the same text as an unreadable one.
    std::unique_ptr<juce::XmlElement> none;
    EXPECT_EQ (EfxFile::read (temp.folder.getChildFile ("missing.efx"), cipher, none).getErrorMessage(),
               juce::String (EfxFile::readFileError));
}

TEST (EfxFile, AFailedWriteKeepsTheFileThatWasThere)
{
    TempFolder temp;
    const EfxCipher cipher (key);
    const auto file = temp.folder.getChildFile ("effect.efx");
    ASSERT_TRUE (EfxFile::write (smallGraph(), file, cipher).wasOk());
    // The bytes of the first write are kept so the file can be compared after the failed write.
    juce::MemoryBlock before;
    ASSERT_TRUE (file.loadFileAsData (before));

    // A disk that takes only the first 64 bytes of a file (a size limit holds even for root).
    auto bigger = smallGraph();
    // Fifty connections enlarge the document the failing write has to store.
    for (int i = 0; i < 50; ++i)
        bigger.createNewChildElement ("CONNECTION")->setAttribute ("srcFilter", i);
    // The current limit is saved so it can be restored right after the write.
    rlimit saved{};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &saved), 0);
    // When a write passes RLIMIT_FSIZE the process gets SIGXFSZ, which would end the test.
    // Ignoring it makes the write fail with an error instead.
    const auto savedSignal = std::signal (SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    // Caps at 64 bytes any file this process writes.
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);
    const auto result = EfxFile::write (bigger, file, cipher);
    // Limit and signal handler are restored before any expectation runs, so later tests write
    // normally.
    setrlimit (RLIMIT_FSIZE, &saved);
    std::signal (SIGXFSZ, savedSignal);

    EXPECT_TRUE (result.failed());
    EXPECT_TRUE (result.getErrorMessage().startsWith ("Cannot write ")) << result.getErrorMessage();
    juce::MemoryBlock after;
    ASSERT_TRUE (file.loadFileAsData (after));
    EXPECT_EQ (after, before);
    // One file remains, the effect file itself; the write's temporary file must be gone.
    EXPECT_EQ (temp.folder.getNumberOfChildFiles (juce::File::findFiles), 1) << "the temporary file was left";

    // A path that names a folder cannot be written as an effect file.
    EXPECT_TRUE (EfxFile::write (smallGraph(), temp.folder, cipher).failed()) << "a folder is not a file";
}

TEST (EfxFile, CountsNestingAsTheParserOpensAndClosesElements)
{
    struct Case
    {
        const char* text;
        int limit;
        bool deeper;
    };
    // Depth rises at each opening tag and falls at each closing tag, whether or not the names
    // match. A self-closing tag is not deeper, quotes hide > and />, and comments, CDATA,
    // declarations and DOCTYPE do not count. For example, the mismatched case reaches only depth
    // 2, while the unfinished <c reaches 3.
    const Case cases[] = {
        {"<a><b><c/></b></a>", 2, false},
        {"<a><b><c></c></b></a>", 2, true},
        {"<a x=\"/>\"><b x='>'><c/></b></a>", 1, true},
        {"<a><!-- <b><c><d> --></a>", 1, false},
        {"<a><![CDATA[<b><c><d>]]></a>", 1, false},
        {"<?xml version=\"1.0\"?><!DOCTYPE a><a/>", 0, false},
        {"<a></a><b></b><c></c>", 1, false},
        {"<a><b></x><c></y><d>", 2, false},
        {"<a><b><c", 2, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ (EfxFile::nestsDeeperThan (c.text, std::strlen (c.text), c.limit), c.deeper) << c.text;
}

//==============================================================================
TEST (EfxKeyFile, ReadsTwentyFourHexDigitsAndSaysWhatIsWrongOtherwise)
{
    struct Case
    {
        const char* text;
        bool usable;
    };
    // Accepted: 24 hex digits in either case, with spaces, newlines and # comment lines. Refused:
    // 22 or 26 digits, a non-hex digit, empty text and a 0x prefix.
    const Case cases[] = {
        {"f0e1d2c3b4a5968778695a4b", true},     {"# comment\nF0E1 D2C3 B4A5 9687\n7869 5A4B\n", true},
        {"f0e1d2c3b4a5968778695a", false},      {"f0e1d2c3b4a5968778695a4b00", false},
        {"f0e1d2c3b4a5968778695a4g", false},    {"", false},
        {"0x f0e1d2c3b4a5968778695a4b", false},
    };
    for (const auto& c : cases)
    {
        // Zeroed first, so a usable case proves that parsing filled in the whole key.
        EfxKey parsed{};
        const auto result = parseEfxKey (c.text, parsed);
        EXPECT_EQ (result.wasOk(), c.usable) << c.text;
        if (c.usable)
            EXPECT_EQ (parsed, key);
        else
            EXPECT_TRUE (result.getErrorMessage().isNotEmpty());
    }

    TempFolder temp;
    EfxKey read{};
    // Reading a missing key file fails with a message that names its path below the folder.
    const auto missing = readEfxKey (getEfxKeyFile (temp.folder), read);
    EXPECT_TRUE (missing.getErrorMessage().contains ("setting/efx.key")) << missing.getErrorMessage();
    // Created before it is written, so its folder exists.
    ASSERT_TRUE (getEfxKeyFile (temp.folder).create().wasOk());
    // The text efxKeyToText makes, with a trailing newline, must read back as the same key.
    ASSERT_TRUE (getEfxKeyFile (temp.folder).replaceWithText (efxKeyToText (key) + "\n"));
    EXPECT_TRUE (readEfxKey (getEfxKeyFile (temp.folder), read).wasOk());
    EXPECT_EQ (read, key);
}

TEST (GraphXmlFields, TakesOnlyNumbersAndStatesTheWriterCouldHaveWritten)
{
    using namespace GraphXmlFields;
    EXPECT_EQ (parseNodeId ("1"), 1u);
    EXPECT_EQ (parseNodeId ("4294967295"), 4294967295u);
    // Node ids are decimal 1 to 4294967295 only: zero, 2^32, signs, exponents, hex, trailing
    // letters and overflowing digits are refused.
    for (const char* bad : {"0", "4294967296", "-1", "", "1e3", "0x10", "12a", "99999999999999999999999"})
        EXPECT_FALSE (parseNodeId (bad)) << bad;

    EXPECT_EQ (parseChannel ("4096"), 4096);
    // Channels run from 0 to 2147483647; one past that is refused.
    for (const char* bad : {"-1", "2147483648", "x"})
        EXPECT_FALSE (parseChannel (bad)) << bad;
    EXPECT_EQ (parseInt ("-2147483647"), -2147483647);
    // The lowest value is -2147483647, so -2147483648 is refused.
    EXPECT_FALSE (parseInt ("-2147483648"));

    juce::MemoryBlock block ("0123456789", 10);
    // The encoding has the form count.text, with the byte count before the dot.
    const auto encoded = block.toBase64Encoding();
    ASSERT_TRUE (parseState (encoded));
    EXPECT_EQ (*parseState (encoded), block);
    EXPECT_EQ (parseState ("0.")->getSize(), 0u);
    // The part from the first dot on, so count + text swaps only the count.
    const auto text = encoded.fromFirstOccurrenceOf (".", true, false);
    // The count must match what the text decodes to: a negative, huge, overflowing or empty count
    // is refused, and so is 14 against these 10 bytes.
    for (const juce::String count : {"-5", "2000000000", "14", "18446744073709551616", ""})
        EXPECT_FALSE (parseState (count + text)) << count;
    EXPECT_FALSE (parseState ("no dot"));
}

} // namespace
} // namespace vel::graphtest
