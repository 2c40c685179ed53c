// Loads our VST3 bundles through JUCE's hosting, the way the application does, and drives them
// block by block. Shared by the tests of every component plug-in.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace vel::plugintest
{

// build/bin/<folder>/<file name>.vst3
juce::File pluginBundle (const juce::String& folder, const juce::String& fileName);

// The descriptions JUCE's VST3 format finds in a bundle.
juce::OwnedArray<juce::PluginDescription> describePlugin (const juce::File& bundle);

// Creates and prepares an instance; fails the calling test (and returns nothing) on error.
std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize);

// Runs a multi-channel signal through the plug-in in place, in blocks of blockSize (the last one
// shorter), as a host does.
void processInBlocks (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels, int blockSize);

// The host's state format around a component state block, so tests can hand a plug-in exactly the
// bytes it would have written itself, or damaged ones.
juce::MemoryBlock wrapComponentState (const void* data, size_t size);

// Reproducible garbage for the damaged-state cases.
std::vector<std::uint8_t> randomBytes (std::size_t count, unsigned seed);

} // namespace vel::plugintest
