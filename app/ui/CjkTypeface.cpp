/*
 * Finds the Noto Sans CJK collection file on disk and reads it whole. It then picks the face whose
 * Windows family name matches and copies that face into a standalone font with rewritten table
 * offsets, which the framework turns into a typeface. get loads each weight once through
 * function-local statics and gives the regular face when the bold one did not load.
 */
#include "CjkTypeface.h"

namespace vel::ui
{

namespace
{
// OpenType stores every number big-endian.
struct Reader
{
    const juce::MemoryBlock& data;

    // True when count bytes from offset lie inside the data; u32 and u16 check nothing, so each
    // read is guarded by such a check here or in a caller.
    bool has (size_t offset, size_t count) const { return offset + count <= data.getSize(); }

    juce::uint32 u32 (size_t offset) const
    {
        auto* p = static_cast<const juce::uint8*> (data.getData()) + offset;
        // Most significant byte first: the bytes 00 01 00 02 give 65538.
        return ((juce::uint32) p[0] << 24) | ((juce::uint32) p[1] << 16) | ((juce::uint32) p[2] << 8) | p[3];
    }

    juce::uint16 u16 (size_t offset) const
    {
        auto* p = static_cast<const juce::uint8*> (data.getData()) + offset;
        return (juce::uint16) ((p[0] << 8) | p[1]);
    }
};

// Packs a tag the way u32 reads one, first letter in the top byte, so it compares directly with
// tags in the file.
constexpr juce::uint32 tag (const char (&name)[5])
{
    return ((juce::uint32) (juce::uint8) name[0] << 24) | ((juce::uint32) (juce::uint8) name[1] << 16) |
           ((juce::uint32) (juce::uint8) name[2] << 8) | (juce::uint32) (juce::uint8) name[3];
}

constexpr size_t tableRecordSize = 16;

// The family name (name ID 1, Windows Unicode entry) of the face whose table directory is at
// faceOffset.
juce::String readFamily (const Reader& in, size_t faceOffset)
{
    const auto tableCount = in.u16 (faceOffset + 4);
    for (size_t i = 0; i < tableCount; ++i)
    {
        // Directory records start after the 12-byte face header, 16 bytes each, with the table's
        // offset at 8 and its length at 12.
        const auto record = faceOffset + 12 + i * tableRecordSize;
        if (!in.has (record, tableRecordSize) || in.u32 (record) != tag ("name"))
            continue;

        const size_t table = in.u32 (record + 8);
        if (!in.has (table, 6))
            return {};

        const auto count = in.u16 (table + 2);
        const size_t strings = table + in.u16 (table + 4);
        for (size_t n = 0; n < count; ++n)
        {
            const auto entry = table + 6 + n * 12;
            if (!in.has (entry, 12))
                return {};

            const auto platform = in.u16 (entry);
            const auto nameId = in.u16 (entry + 6);
            if (platform != 3 || nameId != 1)
                continue;

            const size_t length = in.u16 (entry + 8);
            const size_t start = strings + in.u16 (entry + 10);
            if (!in.has (start, length))
                return {};

            juce::String family;
            // The string is UTF-16, two bytes per unit, so an odd last byte is dropped; the first
            // matching record wins.
            for (size_t c = 0; c + 1 < length; c += 2)
                family << (juce::juce_wchar) in.u16 (start + c);
            return family;
        }
    }
    return {};
}

juce::MemoryBlock copyFace (const Reader& in, size_t faceOffset)
{
    const size_t tableCount = in.u16 (faceOffset + 4);
    const size_t directorySize = 12 + tableCount * tableRecordSize;
    if (!in.has (faceOffset, directorySize))
        return {};

    // Header and directory as they were, then each table, 4-byte aligned, at its new place.
    juce::MemoryBlock face (static_cast<const char*> (in.data.getData()) + faceOffset, directorySize);
    for (size_t i = 0; i < tableCount; ++i)
    {
        const auto record = faceOffset + 12 + i * tableRecordSize;
        const size_t offset = in.u32 (record + 8);
        const size_t length = in.u32 (record + 12);
        if (!in.has (offset, length))
            return {};

        // Each table lands at the current end of the copy. For example, with 20 tables the
        // directory takes 12 + 20 * 16 = 332 bytes, so the first table starts at 332.
        const auto newOffset = (juce::uint32) face.getSize();
        auto* target = static_cast<juce::uint8*> (face.getData()) + 12 + i * tableRecordSize + 8;
        target[0] = (juce::uint8) (newOffset >> 24);
        target[1] = (juce::uint8) (newOffset >> 16);
        target[2] = (juce::uint8) (newOffset >> 8);
        target[3] = (juce::uint8) newOffset;

        face.append (static_cast<const char*> (in.data.getData()) + offset, length);
        const char padding[4] = {};
        // Pads to a multiple of four: a 10-byte table gets 2 zero bytes, a 12-byte one none.
        face.append (padding, (4 - length % 4) % 4);
    }
    return face;
}

juce::File findCollection (bool bold)
{
    const juce::String fileName = bold ? "NotoSansCJK-Bold.ttc" : "NotoSansCJK-Regular.ttc";
    const juce::File usual ("/usr/share/fonts/opentype/noto/" + fileName);
    if (usual.existsAsFile())
        return usual;

    // Otherwise returns the first file of that exact name found recursively under these roots; an
    // empty File when there is none, which load rejects.
    for (const auto* root : {"/usr/share/fonts", "/usr/local/share/fonts", "~/.local/share/fonts", "~/.fonts"})
    {
        const juce::File folder (root);
        if (!folder.isDirectory())
            continue;
        for (const auto& entry : juce::RangedDirectoryIterator (folder, true, fileName))
            return entry.getFile();
    }
    return {};
}

juce::Typeface::Ptr load (bool bold)
{
    const auto file = findCollection (bold);
    juce::MemoryBlock collection;
    if (!file.existsAsFile() || !file.loadFileAsData (collection))
        return nullptr;

    const auto face = CjkTypeface::extractFace (collection, CjkTypeface::familyName);
    if (face.isEmpty())
        return nullptr;

    return juce::Typeface::createSystemTypefaceFor (face.getData(), face.getSize());
}
} // namespace

juce::MemoryBlock CjkTypeface::extractFace (const juce::MemoryBlock& collection, const juce::String& family)
{
    const Reader in{collection};
    if (!in.has (0, 12) || in.u32 (0) != tag ("ttcf"))
        return {};

    const auto faceCount = in.u32 (8);
    // Face offsets follow the 12-byte collection header, 4 bytes each; the loop also stops when
    // the data ends before faceCount offsets.
    for (juce::uint32 i = 0; i < faceCount && in.has (12 + i * 4, 4); ++i)
    {
        const size_t faceOffset = in.u32 (12 + i * 4);
        if (in.has (faceOffset, 12) && readFamily (in, faceOffset) == family)
            return copyFace (in, faceOffset);
    }
    return {};
}

juce::Typeface::Ptr CjkTypeface::get (bool bold)
{
    // Both weights load on the first call, whichever it asks for; static initialisation runs once
    // even across threads.
    static const juce::Typeface::Ptr regularFace = load (false);
    static const juce::Typeface::Ptr boldFace = load (true);
    return bold && boldFace != nullptr ? boldFace : regularFace;
}

} // namespace vel::ui
