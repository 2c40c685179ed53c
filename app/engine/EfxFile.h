// Effect files (".efx") as bytes: the "FILTERGRAPH" document as JUCE writes XML by default (UTF-8
// declaration, lines wrapped at 60 columns and ended by "\r\n"), one zero byte, padding, and the
// whole enciphered with the document key (EfxCipher). This is the one reader and writer of the
// format; the effect graph, efxtool and the tests all go through it.
#pragma once

#include "EfxCipher.h"

#include <juce_core/juce_core.h>

#include <memory>

namespace vel::engine::EfxFile
{

// The reader's two failure texts: the bytes do not decipher (wrong length, key or padding), or
// what they decipher to is not an effect graph.
inline const char* const readFileError = "Read File Err";
inline const char* const notAGraphError = "Not a valid graph file";

// Documents nested deeper than this are refused before they reach the XML parser, which recurses
// once per level; an effect graph is four levels deep.
constexpr int maxNestingDepth = 64;

// The document text with its terminating zero byte, as the file's plain text holds it.
juce::MemoryBlock plainTextOf (const juce::XmlElement& graph);

juce::MemoryBlock encipher (const juce::XmlElement& graph, const EfxCipher& cipher);

// Deciphers a whole file's bytes in place and gives the plain text up to its terminating zero byte
// (or its end); fails with readFileError.
juce::Result decipherText (juce::MemoryBlock& fileBytes, const EfxCipher& cipher, juce::String& text);

// Parses a plain text into its "FILTERGRAPH" element; fails with notAGraphError.
juce::Result parseGraphText (const juce::String& text, std::unique_ptr<juce::XmlElement>& graph);

// Both steps on a whole file's bytes; `graph` is set only on success.
juce::Result decipher (juce::MemoryBlock& fileBytes, const EfxCipher& cipher, std::unique_ptr<juce::XmlElement>& graph);

juce::Result read (const juce::File& file, const EfxCipher& cipher, std::unique_ptr<juce::XmlElement>& graph);

// Writes through a temporary file beside the target that replaces it only once it is complete, so
// a failed write leaves the file that was there.
juce::Result write (const juce::XmlElement& graph, const juce::File& file, const EfxCipher& cipher);

// Whether markup nests deeper than the limit, counted the way the XML parser opens and closes
// elements (comments, CDATA, declarations and quoted attribute values skipped).
bool nestsDeeperThan (const char* text, size_t size, int limit) noexcept;

} // namespace vel::engine::EfxFile
