/*
 * Loads each step's VST3 bundle from the given folder, sets its parameters by name and display
 * text, checks every setting back, and prepares the plug-in, all in the constructor. Afterwards
 * `process` can run stereo audio through the plug-ins in step order, block by block and in place,
 * as often as needed. The destructor releases every plug-in. Any bundle, plug-in or parameter that
 * cannot be found or set stops construction with a std::runtime_error.
 */
#include "PluginChain.h"

#include <cmath>
#include <stdexcept>

namespace vel::listening
{
namespace
{
std::unique_ptr<juce::AudioPluginInstance> loadBundle (const juce::File& bundle, double sampleRate, int blockSize)
{
    if (!bundle.isDirectory())
        throw std::runtime_error ("no plug-in bundle at " + bundle.getFullPathName().toStdString());

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    // Only the first description found is used, even if the bundle declares several plug-ins.
    format.findAllTypesForFile (found, bundle.getFullPathName());
    if (found.isEmpty())
        throw std::runtime_error (bundle.getFullPathName().toStdString() + " holds no VST3 plug-in");

    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    juce::String error;
    // The instance is created for the chain's rate and block size; preparing it comes later, in
    // the constructor.
    auto instance = formats.createPluginInstance (*found[0], sampleRate, blockSize, error);
    if (instance == nullptr)
        throw std::runtime_error ("cannot create " + bundle.getFullPathName().toStdString() + ": " + error.toStdString());
    return instance;
}

void applySetting (juce::AudioPluginInstance& plugin, const ParameterSetting& setting)
{
    // The first parameter whose name matches exactly is set, and the function returns; a name that
    // matches none of them throws.
    for (auto* parameter : plugin.getParameters())
    {
        if (parameter->getName (256).toStdString() != setting.name)
            continue;
        const float normalised = parameter->getValueForText (setting.value);
        parameter->setValueNotifyingHost (normalised);
        // Read the setting back as the plug-in shows it: a value outside the range or a choice
        // the plug-in does not have would otherwise be clamped or ignored without a word.
        const juce::String requested (setting.value);
        const auto shown = parameter->getText (parameter->getValue(), 64).trim();
        // A requested value made only of digits, signs and points is compared as a number, with a
        // tolerance of max(0.01, 0.5% of its size): "5" must read back within 0.01 and "8000"
        // within 40. Any other value, such as a choice name like "On", must match the trimmed
        // shown text exactly.
        const bool numeric = requested.containsOnly ("-+.0123456789");
        const bool applied = numeric ? std::abs (shown.getDoubleValue() - requested.getDoubleValue()) <=
                                           std::max (0.01, 0.005 * std::abs (requested.getDoubleValue()))
                                     : shown == requested;
        if (!applied)
            throw std::runtime_error (plugin.getName().toStdString() + ": \"" + setting.name + "\" set to \"" +
                                      setting.value + "\" shows \"" + shown.toStdString() + "\"");
        return;
    }
    throw std::runtime_error (plugin.getName().toStdString() + " has no parameter named \"" + setting.name + "\"");
}
} // namespace

PluginChain::PluginChain (const juce::File& vstFolder, const std::vector<ChainStep>& steps, double sampleRate,
                          int blockSizeToUse)
    : blockSize (blockSizeToUse)
{
    for (const auto& step : steps)
    {
        auto plugin = loadBundle (vstFolder.getChildFile (step.plugin + ".vst3"), sampleRate, blockSize);
        for (const auto& setting : step.settings)
            applySetting (*plugin, setting);
        // Settings first, then prepare: what is heard from the first sample is the setting, not a
        // glide towards it from the defaults.
        plugin->prepareToPlay (sampleRate, blockSize);
        plugins.push_back (std::move (plugin));
    }
}

PluginChain::~PluginChain()
{
    // Each plug-in releases its resources before the vector destroys it.
    for (auto& plugin : plugins)
        plugin->releaseResources();
}

int PluginChain::process (std::vector<float>& left, std::vector<float>& right)
{
    // The buffer holds two channels. Only its length changes per block, and setSize keeps the
    // allocation, so 1000 samples in 480-sample blocks run as 480, 480 and 40.
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    const int total = int (left.size());
    for (int start = 0; start < total; start += blockSize)
    {
        const int n = juce::jmin (blockSize, total - start);
        buffer.setSize (2, n, false, false, true);
        buffer.copyFrom (0, 0, left.data() + start, n);
        buffer.copyFrom (1, 0, right.data() + start, n);
        // Every plug-in works on the same buffer in place, so each step hears the output of the
        // one before it.
        for (auto& plugin : plugins)
            plugin->processBlock (buffer, midi);
        std::copy_n (buffer.getReadPointer (0), n, left.data() + start);
        std::copy_n (buffer.getReadPointer (1), n, right.data() + start);
    }

    int latency = 0;
    // The delay is read after processing, so it is whatever each plug-in reports at that point.
    for (auto& plugin : plugins)
        latency += plugin->getLatencySamples();
    return latency;
}

} // namespace vel::listening
