// Makes an effect file from its source the way the control panel makes and saves a graph: the
// plug-ins are found and created through the engine's plug-in formats, the graph is built by the
// effect graph document's own reader (so node ids and connections are what the panel will load),
// parameters are set by name and read back, and the document saves the file.
#pragma once

#include "EffectSource.h"
#include "EfxCipher.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace vel::efxtool
{

class EffectBuilder
{
public:
    // `appFolder` holds the "vst" folder the plug-ins come from.
    EffectBuilder (juce::AudioPluginFormatManager& formats, const juce::File& appFolder, const engine::EfxKey& key);

    // The graph document's "FILTERGRAPH" element for a source, before any plug-in is created.
    juce::Result describe (const EffectSource& source, std::unique_ptr<juce::XmlElement>& graph) const;

    // Builds the source's graph and writes it to `outFile`; the failure says which node, parameter
    // or connection could not be made.
    juce::Result build (const EffectSource& source, const juce::File& outFile) const;

private:
    juce::Result findPlugin (const juce::String& name, juce::PluginDescription& description) const;

    juce::AudioPluginFormatManager& formats;
    juce::File appFolder;
    engine::EfxKey key;
};

} // namespace vel::efxtool
