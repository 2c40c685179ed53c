// The plug-in formats through which the engine creates processors: the built-in ones ("Internal")
// and the framework's hosting formats of this build (VST3; VST2 where its SDK was present). The
// effect host and efxtool both fill their format managers here, so an effect file names the same
// plug-ins to both.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::engine
{

void addEnginePluginFormats (juce::AudioPluginFormatManager& formats);

} // namespace vel::engine
