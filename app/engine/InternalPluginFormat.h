// The plug-in format "Internal": the application's built-in processors as the effect graph and its
// editor see them. Seven types in a fixed order (effect files rely on the first two being the
// graph's input and output): the microphone input node, the output node, the four noise reducers
// and the voice changer. Their descriptions are made once, from the processors themselves; nothing
// is ever scanned.
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <vector>

namespace vel::engine
{

class InternalPluginFormat : public juce::AudioPluginFormat
{
public:
    InternalPluginFormat();

    // The seven descriptions, in the fixed order.
    const juce::Array<juce::PluginDescription>& builtInTypes() const noexcept { return descriptions; }

    // Names of the graph's input and output nodes, as effect files store them.
    static juce::String inputNodeName();
    static juce::String outputNodeName();

    static constexpr const char* invalidNameError = "Invalid internal plugin name";

    juce::String getName() const override { return "Internal"; }
    void findAllTypesForFile (juce::OwnedArray<juce::PluginDescription>&, const juce::String&) override {}
    bool fileMightContainThisPluginType (const juce::String&) override { return true; }
    juce::String getNameOfPluginFromIdentifier (const juce::String& fileOrIdentifier) override
    {
        return fileOrIdentifier;
    }
    bool pluginNeedsRescanning (const juce::PluginDescription&) override { return false; }
    bool doesPluginStillExist (const juce::PluginDescription&) override { return true; }
    bool canScanForPlugins() const override { return false; }
    bool isTrivialToScan() const override { return true; }
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath&, bool, bool) override { return {}; }
    juce::FileSearchPath getDefaultLocationsToSearch() override { return {}; }
    bool requiresUnblockedMessageThreadDuringCreation (const juce::PluginDescription&) const override { return false; }

protected:
    // Synchronous: the callback runs before this returns, on the calling thread.
    void createPluginInstance (const juce::PluginDescription& description, double sampleRate, int blockSize,
                               PluginCreationCallback callback) override;

private:
    using Creator = std::function<std::unique_ptr<juce::AudioPluginInstance>()>;

    std::vector<Creator> creators;
    juce::Array<juce::PluginDescription> descriptions;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InternalPluginFormat)
};

} // namespace vel::engine
