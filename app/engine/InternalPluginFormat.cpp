/*
 * Builds the seven built-in processor types as creator functions, and in the constructor a
 * description of each. createPluginInstance finds a description by name and runs the creator at
 * the same index, so creators and descriptions must stay in the same order: that index is the only
 * link between them. The graph's input and output are framework I/O processors, renamed so that
 * their names are the ones effect files store.
 */
#include "InternalPluginFormat.h"

#include "DenoisePlugins.h"
#include "InternalPlugin.h"
#include "MpPlugin.h"

namespace vel::engine
{

namespace
{
// The graph's audio input and output under the names the application shows and effect files store.
class NamedIONode : public juce::AudioProcessorGraph::AudioGraphIOProcessor
{
public:
    NamedIONode (IODeviceType type, juce::String nodeName)
        : juce::AudioProcessorGraph::AudioGraphIOProcessor (type), name (std::move (nodeName))
    {
    }

    const juce::String getName() const override { return name; }

    // The identifier becomes the stored name, so the description names the node the way the format
    // looks it up.
    void fillInPluginDescription (juce::PluginDescription& d) const override
    {
        juce::AudioProcessorGraph::AudioGraphIOProcessor::fillInPluginDescription (d);
        d.fileOrIdentifier = name;
    }

private:
    const juce::String name;
};

// Every built-in processor other than the two I/O nodes goes through the InternalPlugin wrapper,
// which owns it.
template <typename Processor> std::unique_ptr<juce::AudioPluginInstance> wrap()
{
    return std::make_unique<InternalPlugin> (std::make_unique<Processor>());
}
} // namespace

juce::String InternalPluginFormat::inputNodeName()
{
    // "麦克风声音", the microphone's sound.
    return juce::CharPointer_UTF8 ("\xe9\xba\xa6\xe5\x85\x8b\xe9\xa3\x8e\xe5\xa3\xb0\xe9\x9f\xb3");
}

juce::String InternalPluginFormat::outputNodeName()
{
    // "输出到播放或录音", out to playback or recording.
    return juce::CharPointer_UTF8 ("\xe8\xbe\x93\xe5\x87\xba\xe5\x88\xb0\xe6\x92\xad\xe6\x94\xbe\xe6\x88\x96\xe5\xbd"
                                   "\x95\xe9\x9f\xb3");
}

InternalPluginFormat::InternalPluginFormat()
{
    using IO = juce::AudioProcessorGraph::AudioGraphIOProcessor;
    creators = {
        [] { return std::make_unique<NamedIONode> (IO::audioInputNode, inputNodeName()); },
        [] { return std::make_unique<NamedIONode> (IO::audioOutputNode, outputNodeName()); },
        [] { return wrap<DenoisePluginA>(); },
        [] { return wrap<DenoisePluginB>(); },
        [] { return wrap<DenoisePluginC>(); },
        [] { return wrap<DenoisePluginD>(); },
        [] { return wrap<MpPlugin>(); },
    };

    // Creating a forwarding processor, describing it and deleting it never touches its component.
    for (const auto& create : creators)
        descriptions.add (create()->getPluginDescription());
}

// Sample rate and block size are unused. The first description whose name matches, ignoring case,
// decides which creator runs, so with duplicate names the first one wins.
void InternalPluginFormat::createPluginInstance (const juce::PluginDescription& description, double, int,
                                                 PluginCreationCallback callback)
{
    for (int i = 0; i < descriptions.size(); ++i)
    {
        if (descriptions.getReference (i).name.equalsIgnoreCase (description.name))
        {
            callback (creators[(size_t) i](), {});
            return;
        }
    }

    // An unknown name reports no instance, together with the format's error text.
    callback (nullptr, invalidNameError);
}

} // namespace vel::engine
