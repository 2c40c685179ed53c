// Files the panel reads at run time (languages, pictures) sit in folders next to its executable, so
// a copied or moved installation keeps working.
#pragma once

#include <juce_graphics/juce_graphics.h>

namespace vel::ui
{

// The running executable, whichever way it was started (through PATH, a link, a relative path).
juce::File getExecutableFile();

// The folder that holds the executable, or the one set by useAppFolder.
juce::File getAppFolder();

// Points the lookups at another folder; tests use it to work on a copy of the installation.
void useAppFolder (const juce::File& folder);

juce::File getAppFile (const juce::String& relativePath);

// A picture from the installation; a missing or unreadable file gives an invalid image, which
// draws nothing.
juce::Image loadAppImage (const juce::String& relativePath);

} // namespace vel::ui
