// The commands that work on effect files alone: nothing here creates a plug-in, so they run
// without the audio engine. Each writes its result to `out`, its complaints (one line, naming the
// file) to `err`, and returns the exit code.
#pragma once

#include "EfxCipher.h"
#include "EfxtoolArguments.h"

#include <ostream>

namespace vel::efxtool
{

int decipherCommand (const juce::File& file, const engine::EfxCipher& cipher, std::ostream& out, std::ostream& err);
int encipherCommand (const juce::File& xmlFile, const juce::File& outFile, const engine::EfxCipher& cipher,
                     std::ostream& out, std::ostream& err);
int inspectCommand (const juce::File& file, const engine::EfxCipher& cipher, std::ostream& out, std::ostream& err);
int validateCommand (const juce::Array<juce::File>& files, const engine::EfxCipher& cipher, std::ostream& out,
                     std::ostream& err);

// The listing `inspect` prints for a graph document.
juce::String describeGraph (const juce::XmlElement& graph);

} // namespace vel::efxtool
