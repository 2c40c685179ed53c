/*
 * Lets the tests host VST3 bundles through JUCE. A test builds a bundle path, scans it for
 * descriptions, and then creates and prepares an instance from the first description found. It
 * pushes per-channel sample vectors through that instance block by block, writing the output back
 * over the input. For state tests, raw component bytes, which may be seeded random bytes, are
 * wrapped in the XML envelope that setStateInformation takes.
 */
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <random>

namespace vel::plugintest
{

juce::File pluginBundle (const juce::String& folder, const juce::String& fileName)
{
    // Callers pass the bare name because the ".vst3" suffix is added here: folder "comps" and name
    // "X" give <test bin dir>/comps/X.vst3.
    return juce::File (VEL_TEST_BIN_DIR).getChildFile (folder).getChildFile (fileName + ".vst3");
}

juce::OwnedArray<juce::PluginDescription> describePlugin (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());
    return found;
}

std::unique_ptr<juce::AudioPluginInstance> loadPlugin (const juce::File& bundle, double sampleRate, int blockSize)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());

    auto descriptions = describePlugin (bundle);
    if (descriptions.isEmpty())
    {
        // ADD_FAILURE records a non-fatal failure because fatal assertions can't be used in a
        // function that returns a value, so callers must ASSERT_NE on the null result themselves.
        ADD_FAILURE() << "no plug-in found in " << bundle.getFullPathName();
        return {};
    }

    juce::String error;
    // Only the first description is instantiated, even if the scan found several.
    auto instance = formats.createPluginInstance (*descriptions[0], sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not create " << bundle.getFullPathName() << ": " << error;
        return {};
    }
    // Prepared with the same rate and block size, so the instance can take processBlock calls
    // straight away.
    instance->prepareToPlay (sampleRate, blockSize);
    return instance;
}

void processInBlocks (juce::AudioPluginInstance& plugin, std::vector<std::vector<float>>& channels, int blockSize)
{
    // The length comes from the first channel, so there must be at least one channel and every
    // other channel must be at least that long.
    const int total = int (channels.front().size());
    // The buffer is as wide as the larger of the plug-in's input and output counts, so
    // processBlock always has room for both.
    const int numChannels = juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels());
    juce::AudioBuffer<float> buffer (numChannels, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        // avoidReallocating lets the last, shorter block shrink in place: 1000 samples in blocks
        // of 512 gives 512 and then 488.
        buffer.setSize (numChannels, n, false, false, true);
        // Cleared each time so channels beyond the caller's vectors go in silent, not holding the
        // previous block's output.
        buffer.clear();
        for (int ch = 0; ch < int (channels.size()) && ch < numChannels; ++ch)
            buffer.copyFrom (ch, 0, channels[size_t (ch)].data() + start, n);
        plugin.processBlock (buffer, midi);
        for (int ch = 0; ch < int (channels.size()) && ch < numChannels; ++ch)
            std::copy (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n,
                       channels[size_t (ch)].data() + start);
    }
}

juce::MemoryBlock wrapComponentState (const void* data, size_t size)
{
    juce::XmlElement state ("VST3PluginState");
    state.createNewChildElement ("IComponent")->addTextElement (juce::MemoryBlock (data, size).toBase64Encoding());
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (state, out);
    return out;
}

std::vector<std::uint8_t> randomBytes (std::size_t count, unsigned seed)
{
    std::vector<std::uint8_t> bytes (count);
    // A fixed seed gives the same bytes on every run, and each 32-bit draw is cut to its low 8
    // bits.
    std::mt19937 rng (seed);
    for (auto& b : bytes)
        b = std::uint8_t (rng());
    return bytes;
}

} // namespace vel::plugintest
