// A chain of our voice-effect plug-ins loaded the way a host loads them (JUCE's VST3 hosting), each
// set up by parameter name and value text, so the settings read as a user would type them into
// the plug-in's editor.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <string>
#include <vector>

namespace vel::listening
{

struct ParameterSetting
{
    std::string name;  // as the plug-in shows it, e.g. "Pitch"
    std::string value; // as typed into the editor, e.g. "5" or a choice's name
};

struct ChainStep
{
    std::string plugin; // bundle name in the vst folder, e.g. "VT Pitch"
    std::vector<ParameterSetting> settings;
};

class PluginChain
{
public:
    // Loads and sets up every step; throws std::runtime_error naming the bundle or the parameter
    // that could not be found or set.
    PluginChain (const juce::File& vstFolder, const std::vector<ChainStep>& steps, double sampleRate, int blockSize);
    ~PluginChain();

    // Runs a stereo signal through the chain in place, in blocks as a host does, and returns how
    // many samples of delay the chain reported.
    int process (std::vector<float>& left, std::vector<float>& right);

private:
    std::vector<std::unique_ptr<juce::AudioPluginInstance>> plugins;
    int blockSize;
};

} // namespace vel::listening
