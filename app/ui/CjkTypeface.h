// The typeface the panel writes Chinese and Latin in: the Simplified Chinese face of the system's
// Noto Sans CJK. The framework draws each text in one typeface, without falling back per glyph,
// and it reads single fonts only, while the system ships these faces in font collections; the face
// is therefore taken out of its collection in memory.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vel::ui
{

class CjkTypeface
{
public:
    static constexpr const char* familyName = "Noto Sans CJK SC";

    // The regular or bold face, loaded once; nullptr when the fonts are not installed.
    static juce::Typeface::Ptr get (bool bold);

    // The face of the collection whose family name is family, as a font file of its own; empty
    // when the data is no collection or holds no such face.
    static juce::MemoryBlock extractFace (const juce::MemoryBlock& collection, const juce::String& family);
};

} // namespace vel::ui
