/*
 * Reads and writes effect files, which hold a graph's XML text with a zero byte appended,
 * enciphered as a whole. Reading goes through read, decipher, decipherText and parseGraphText in
 * that order. The file is deciphered in place, the text is cut at its first zero byte and must be
 * valid UTF-8, and its tag nesting is measured before the XML parser sees it. The root element
 * must be FILTERGRAPH. Writing enciphers the graph into a temporary file next to the target,
 * checks the size on disk, and only then replaces the target.
 */
#include "EfxFile.h"

#include <cstring>

namespace vel::engine::EfxFile
{

namespace
{
// Index of `what` at or after `from`, or `size` when it does not occur.
size_t find (const char* text, size_t size, size_t from, const char* what) noexcept
{
    const auto length = std::strlen (what);
    // The bound i + length <= size keeps every comparison inside the text.
    for (size_t i = from; i + length <= size; ++i)
        if (std::memcmp (text + i, what, length) == 0)
            return i;
    // Callers add the marker's length to this value, which pushes i past size and ends the scan
    // when a marker is missing.
    return size;
}

bool startsAt (const char* text, size_t size, size_t at, const char* what) noexcept
{
    const auto length = std::strlen (what);
    return at + length <= size && std::memcmp (text + at, what, length) == 0;
}
} // namespace

// Counts depth with a single linear scan instead of a full parse, skipping comments, CDATA,
// processing instructions and declarations. Example with limit 2: "<a><b><c>" reaches depth 3 and
// returns true, while "<a><b/></a>" never goes past 1.
bool nestsDeeperThan (const char* text, size_t size, int limit) noexcept
{
    int depth = 0;
    size_t i = 0;
    while (i < size)
    {
        if (text[i] != '<')
        {
            ++i;
            continue;
        }

        if (startsAt (text, size, i, "<!--"))
            i = find (text, size, i + 4, "-->") + 3;
        else if (startsAt (text, size, i, "<![CDATA["))
            i = find (text, size, i + 9, "]]>") + 3;
        else if (startsAt (text, size, i, "<?"))
            i = find (text, size, i + 2, "?>") + 2;
        else if (startsAt (text, size, i, "<!"))
            i = find (text, size, i + 2, ">") + 1;
        else if (startsAt (text, size, i, "</"))
        {
            // A closing tag only lowers the count; whether it matches an opening tag is not
            // checked.
            --depth;
            i = find (text, size, i + 2, ">") + 1;
        }
        else
        {
            // An opening tag: find its end outside quoted attribute values.
            char quote = 0;
            size_t end = i + 1;
            // A '>' inside a quoted attribute value does not end the tag, for example in <a
            // x=">">.
            for (; end < size; ++end)
            {
                const char c = text[end];
                if (quote != 0)
                {
                    if (c == quote)
                        quote = 0;
                }
                else if (c == '"' || c == '\'')
                    quote = c;
                else if (c == '>')
                    break;
            }
            // A tag ending in "/>" adds no depth. A tag left unterminated at the end of the text
            // still counts as one level.
            if (end >= size || text[end - 1] != '/')
                if (++depth > limit)
                    return true;
            i = end + 1;
        }
    }
    return false;
}

juce::MemoryBlock plainTextOf (const juce::XmlElement& graph)
{
    const auto text = graph.toString();
    // The trailing zero byte marks the end of the text; decipherText cuts the text at the first
    // zero it finds.
    juce::MemoryBlock plain (text.toRawUTF8(), text.getNumBytesAsUTF8());
    plain.append ("", 1);
    return plain;
}

juce::MemoryBlock encipher (const juce::XmlElement& graph, const EfxCipher& cipher)
{
    const auto plain = plainTextOf (graph);
    return cipher.encipher (plain.getData(), plain.getSize());
}

juce::Result decipherText (juce::MemoryBlock& fileBytes, const EfxCipher& cipher, juce::String& text)
{
    // fileBytes is overwritten with the deciphered bytes, even when the text later turns out not
    // to be a graph.
    const auto length = cipher.decipher (fileBytes.getData(), fileBytes.getSize());
    if (length < 0)
        return juce::Result::fail (readFileError);

    const auto* bytes = static_cast<const char*> (fileBytes.getData());
    const auto* zero = static_cast<const char*> (std::memchr (bytes, 0, static_cast<size_t> (length)));
    // Example: a plain-text length of 20 with a zero at byte 17 gives 17 bytes of text. Without
    // any zero, all 20 bytes are used.
    const auto textSize = zero != nullptr ? static_cast<size_t> (zero - bytes) : static_cast<size_t> (length);

    // What is not UTF-8 is not the text this format writes; the string class would misread it.
    if (!juce::CharPointer_UTF8::isValidString (bytes, static_cast<int> (textSize)))
        return juce::Result::fail (notAGraphError);

    text = juce::String::fromUTF8 (bytes, static_cast<int> (textSize));
    return juce::Result::ok();
}

juce::Result parseGraphText (const juce::String& text, std::unique_ptr<juce::XmlElement>& graph)
{
    const auto* utf8 = text.toRawUTF8();
    // Measured on the raw text so that an over-deep file is refused before XmlDocument builds any
    // elements.
    if (nestsDeeperThan (utf8, std::strlen (utf8), maxNestingDepth))
        return juce::Result::fail (notAGraphError);

    juce::XmlDocument document (text);
    auto root = document.getDocumentElement();
    // A null root means the text did not parse. Any other root tag is refused too.
    if (root == nullptr || !root->hasTagName ("FILTERGRAPH"))
        return juce::Result::fail (notAGraphError);

    // graph is assigned only on success; on failure it keeps whatever it held.
    graph = std::move (root);
    return juce::Result::ok();
}

juce::Result decipher (juce::MemoryBlock& fileBytes, const EfxCipher& cipher, std::unique_ptr<juce::XmlElement>& graph)
{
    juce::String text;
    if (auto result = decipherText (fileBytes, cipher, text); result.failed())
        return result;
    return parseGraphText (text, graph);
}

juce::Result read (const juce::File& file, const EfxCipher& cipher, std::unique_ptr<juce::XmlElement>& graph)
{
    juce::MemoryBlock bytes;
    // A missing or unreadable file gives the same error as a file with a bad cipher length.
    if (!file.existsAsFile() || !file.loadFileAsData (bytes))
        return juce::Result::fail (readFileError);
    return decipher (bytes, cipher, graph);
}

juce::Result write (const juce::XmlElement& graph, const juce::File& file, const EfxCipher& cipher)
{
    if (file.isDirectory())
        return juce::Result::fail ("Cannot write " + file.getFullPathName() + ": it is a folder.");
    // The parent folder is made when needed; if it cannot be made, the write stops before anything
    // is enciphered.
    if (const auto made = file.getParentDirectory().createDirectory(); made.failed())
        return juce::Result::fail ("Cannot write " + file.getFullPathName() + ": " + made.getErrorMessage());

    const auto bytes = encipher (graph, cipher);
    const auto failure = [&file] (const juce::String& why)
    { return juce::Result::fail ("Cannot write " + file.getFullPathName() + ": " + why); };

    // The target stays as it was until every check has passed. On an early return, the temporary
    // file is deleted when it goes out of scope.
    juce::TemporaryFile temporary (file);
    {
        // The inner scope closes the stream before the size check and the replacement look at the
        // file.
        juce::FileOutputStream out (temporary.getFile(), 16384);
        if (!out.openedOk())
            return failure (out.getStatus().getErrorMessage());
        if (!out.write (bytes.getData(), bytes.getSize()))
            return failure (out.getStatus().failed() ? out.getStatus().getErrorMessage()
                                                     : "the disk took only part of it.");
        out.flush();
        if (out.getStatus().failed())
            return failure (out.getStatus().getErrorMessage());
    }
    // The stream's last flush reports no short write; the file's size does.
    if (temporary.getFile().getSize() != static_cast<juce::int64> (bytes.getSize()))
        return failure ("the disk took only part of it.");
    // Only this step touches the target, moving the complete temporary file into its place.
    if (!temporary.overwriteTargetFileWithTemporary())
        return failure ("the file could not be replaced.");
    return juce::Result::ok();
}

} // namespace vel::engine::EfxFile
