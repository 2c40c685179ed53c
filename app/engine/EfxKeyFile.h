// Where the effect-file key lives and how it is read. The key is a deployment value, not part of
// the program: an installation carries it in "setting/efx.key" beside the executable, as 24
// hexadecimal digits (12 bytes, first byte first). Blanks and line breaks around and between the
// digits are allowed; lines starting with '#' are comments. The application and efxtool read the
// same file, so what one writes the other reads.
#pragma once

#include "EfxCipher.h"

#include <juce_core/juce_core.h>

namespace vel::engine
{

// "setting/efx.key" under the given installation folder.
juce::File getEfxKeyFile (const juce::File& appFolder);

// Reads the key; the failure says which file and what is wrong with it.
juce::Result readEfxKey (const juce::File& keyFile, EfxKey& key);

// Parses the file's text; the failure says what is wrong (without naming a file).
juce::Result parseEfxKey (const juce::String& text, EfxKey& key);

// The key as the file writes it: 24 lower-case hexadecimal digits.
juce::String efxKeyToText (const EfxKey& key);

} // namespace vel::engine
