// An effect of the shipped library, loaded from its ".efx" file by the effect graph document the
// way the microphone page's request loads it, and run offline the way the graph player runs it:
// the graph gets the device's four inputs and four outputs, the voice arrives on input 0, and
// outputs 0 and 1 are what other programs record. The listening set, the library's signature tests
// and its benchmark all hear the effects through this, so they hear what users hear.
#pragma once

#include "PluginGraph.h"

#include <memory>
#include <vector>

namespace vel::listening
{

struct StereoSignal
{
    std::vector<float> left, right;
};

class LibraryEffect
{
public:
    static constexpr int deviceChannels = 4;

    // `appFolder` holds "effect", "vst" and "setting/efx.key", as beside the application.
    LibraryEffect (const juce::File& appFolder, double sampleRate, int blockSize);
    ~LibraryEffect();

    // Loads "category/name" (or "default") from the "effect" folder, replacing the graph that was
    // loaded, and prepares it; the failure says which file and why.
    juce::Result load (const juce::String& effectName);

    // Another effect while the voice goes on, as the panel switches under a playing device: the
    // graph fades out over the next blocks of the voice (appended to `out`, `used` says how many
    // samples), the file loads into the graph as it is, without a new preparation, and the new
    // effect fades in over the blocks that follow.
    juce::Result switchTo (const juce::String& effectName, const float* voice, int available, StereoSignal& out,
                           int& used);

    // Runs the next `count` samples of the voice through the graph, in blocks of the block size
    // (the last one shorter), and appends what outputs 0 and 1 produced.
    void process (const float* voice, int count, StereoSignal& out);

    // The voice from the first sample, after a fresh preparation, as a user hears a new effect.
    StereoSignal render (const std::vector<float>& voice);

    // What the graph reports as its delay, in samples.
    int getLatencySamples() const;

    engine::PluginGraph& document() { return *graph; }

    // Prepares the graph afresh for the rate and block size, as the graph player does on start.
    void prepare();

private:
    juce::Result loadFile (const juce::String& effectName);

    juce::File appFolder;
    double sampleRate;
    int blockSize;
    juce::AudioPluginFormatManager formats;
    std::unique_ptr<engine::PluginGraph> graph;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
};

// Lets the messages the document posts after a load be delivered.
void settleMessages();

} // namespace vel::listening
