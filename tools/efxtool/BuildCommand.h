// `efxtool build SRC_DIR OUT_DIR`: every effect source (*.json) under SRC_DIR becomes the effect
// file of the same relative path under OUT_DIR, with ".efx" for ".json". All sources are tried;
// each failure is one line on `err` naming the source, and the exit code says whether any failed.
#pragma once

#include "EfxCipher.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <ostream>

namespace vel::efxtool
{

int buildCommand (const juce::File& sourceFolder, const juce::File& outFolder, juce::AudioPluginFormatManager& formats,
                  const juce::File& appFolder, const engine::EfxKey& key, std::ostream& out, std::ostream& err);

} // namespace vel::efxtool
