#include "LibraryEffect.h"

#include "EnginePluginFormats.h"

namespace vel::listening
{

LibraryEffect::LibraryEffect (const juce::File& folder, double rate, int block)
    : appFolder (folder), sampleRate (rate), blockSize (block)
{
    engine::addEnginePluginFormats (formats);
    graph = std::make_unique<engine::PluginGraph> (formats, appFolder);
    // Plug-ins are created for the graph's rate and block size while a file loads, so the graph
    // carries the device's configuration before the first load, as under the graph player.
    graph->graph.setPlayConfigDetails (deviceChannels, deviceChannels, sampleRate, blockSize);
    buffer.setSize (deviceChannels, blockSize);
    settleMessages();
}

LibraryEffect::~LibraryEffect()
{
    graph->graph.releaseResources();
}

juce::Result LibraryEffect::loadFile (const juce::String& effectName)
{
    const auto file = appFolder.getChildFile ("effect").getChildFile (effectName + ".efx");
    if (!file.existsAsFile())
        return juce::Result::fail (file.getFullPathName() + ": no such effect file");
    if (auto r = graph->loadFrom (file, false); r.failed())
        return juce::Result::fail (file.getFullPathName() + ": " + r.getErrorMessage());
    settleMessages();
    return juce::Result::ok();
}

juce::Result LibraryEffect::load (const juce::String& effectName)
{
    if (auto r = loadFile (effectName); r.failed())
        return r;
    prepare();
    // A plug-in prepared for the first time tells its host its latency a little later, on the
    // message thread, and the graph follows: as in the application, where messages flow.
    settleMessages();
    return juce::Result::ok();
}

juce::Result LibraryEffect::switchTo (const juce::String& effectName, const float* voice, int available,
                                      StereoSignal& out, int& used)
{
    // What the audio thread renders while the message thread waits for the fade-out.
    graph->graph.requestFadeOut();
    used = 0;
    while (!graph->graph.isFadedOut() && used < available)
    {
        const int n = juce::jmin (blockSize, available - used);
        process (voice + used, n, out);
        used += n;
    }
    return loadFile (effectName);
}

void LibraryEffect::prepare()
{
    // The framework's graph drops its render sequence when it is prepared again with unchanged
    // settings, and then plays silence: release first, as a player stopping and starting does.
    graph->graph.releaseResources();
    graph->graph.setPlayConfigDetails (deviceChannels, deviceChannels, sampleRate, blockSize);
    graph->graph.prepareToPlay (sampleRate, blockSize);
}

void LibraryEffect::process (const float* voice, int count, StereoSignal& out)
{
    for (int start = 0; start < count; start += blockSize)
    {
        const int n = juce::jmin (blockSize, count - start);
        buffer.setSize (deviceChannels, n, false, false, true);
        buffer.clear();
        buffer.copyFrom (0, 0, voice + start, n);
        graph->graph.processBlock (buffer, midi);
        out.left.insert (out.left.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);
        out.right.insert (out.right.end(), buffer.getReadPointer (1), buffer.getReadPointer (1) + n);
    }
}

StereoSignal LibraryEffect::render (const std::vector<float>& voice)
{
    prepare();
    StereoSignal out;
    out.left.reserve (voice.size());
    out.right.reserve (voice.size());
    process (voice.data(), int (voice.size()), out);
    return out;
}

int LibraryEffect::getLatencySamples() const
{
    return graph->graph.getLatencySamples();
}

void settleMessages()
{
    for (int i = 0; i < 5; ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

} // namespace vel::listening
