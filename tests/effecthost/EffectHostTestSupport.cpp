/*
 * Gives each test a throwaway application folder holding the build's key file and default effect,
 * writes test effects into it by building and saving a plug-in graph, waits on the JUCE message
 * loop, and scripts a control device's answers. TestInstallation's constructor points the
 * application folder at the fresh folder, and its destructor resets it and deletes the folder, so
 * effects written here resolve by name only while the object lives.
 */
#include "EffectHostTestSupport.h"

#include "AppFolder.h"
#include "EnginePluginFormats.h"
#include "PluginGraph.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

namespace vel::hosttest
{

juce::File getBuildBinFolder()
{
    return juce::File (VEL_BIN_DIR);
}

// holder is declared before folder, so it is built first and folder can take its path.
TestInstallation::TestInstallation() : holder ("effect-host"), folder (holder.getFile())
{
    folder.createDirectory();
    const auto bin = getBuildBinFolder();
    folder.getChildFile ("setting").createDirectory();
    // A missing build file fails the test through EXPECT_TRUE, but setup still goes on.
    EXPECT_TRUE (bin.getChildFile ("setting/efx.key").copyFileTo (file ("setting/efx.key")));
    file ("effect").createDirectory();
    EXPECT_TRUE (bin.getChildFile ("effect/default.efx").copyFileTo (file ("effect/default.efx")));
    ui::useAppFolder (folder);
}

TestInstallation::~TestInstallation()
{
    ui::useAppFolder ({});
    folder.deleteRecursively();
}

juce::File TestInstallation::writeEffect (const juce::String& name, int outputs) const
{
    juce::AudioPluginFormatManager formats;
    engine::addEnginePluginFormats (formats);
    engine::PluginGraph graph (formats, folder);
    // As the device runs it: four channels each way.
    graph.graph.setPlayConfigDetails (4, 4, 48000.0, 240);
    graph.startNewEffect();

    const auto nodes = graph.graph.getNodes();
    // Relies on the first two nodes being the input and then the output node that startNewEffect
    // creates.
    const auto input = nodes[0]->nodeID, output = nodes[1]->nodeID;
    for (int channel = 0; channel < outputs; ++channel)
        EXPECT_TRUE (graph.graph.addConnection ({{input, 0}, {output, channel}}));

    const auto target = file ("effect/" + name + ".efx");
    // Category names such as "变声/深/低音 磁性" need their subfolders made first.
    target.getParentDirectory().createDirectory();
    EXPECT_TRUE (graph.saveDocument (target).wasOk()) << name;
    return target;
}

juce::File TestInstallation::writeEffectWithOpenEditor (const juce::String& name) const
{
    juce::AudioPluginFormatManager formats;
    engine::addEnginePluginFormats (formats);
    engine::PluginGraph graph (formats, folder);

    juce::OwnedArray<juce::PluginDescription> found;
    for (auto* format : formats.getFormats())
        if (format->getName() == "VST3")
            format->findAllTypesForFile (found,
                                         getBuildBinFolder().getChildFile ("vst/VT Tone.vst3").getFullPathName());
    EXPECT_FALSE (found.isEmpty());
    // An empty File is returned after a non-fatal check, so the caller's own checks fail instead
    // of found[0] being read.
    if (found.isEmpty())
        return {};
    juce::String error;
    auto tone = graph.graph.addNode (formats.createPluginInstance (*found[0], 48000.0, 240, error));
    EXPECT_NE (tone, nullptr) << error;
    if (tone == nullptr)
        return {};
    // Marks the "Normal" editor as open at position 10, 10.
    tone->properties.set ("uiopen_Normal", 1);
    tone->properties.set ("uiLastX_Normal", 10);
    tone->properties.set ("uiLastY_Normal", 10);
    const auto input = graph.graph.getNodes()[0]->nodeID, output = graph.graph.getNodes()[1]->nodeID;
    EXPECT_TRUE (graph.graph.addConnection ({{input, 0}, {tone->nodeID, 0}}));
    EXPECT_TRUE (graph.graph.addConnection ({{tone->nodeID, 0}, {output, 0}}));

    const auto target = file ("effect/" + name + ".efx");
    target.getParentDirectory().createDirectory();
    EXPECT_TRUE (graph.saveDocument (target).wasOk()) << name;
    return target;
}

bool pumpUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    // The condition is checked before any dispatch, so one that already holds returns true at
    // once.
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        // The loop runs in 5 ms slices and the deadline is checked only between them, so a timeout
        // can overshoot by about one slice.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

int ScriptedDevice::exchange (void* input, DWORD inputSize, void* output, DWORD outputSize)
{
    if (!open)
        return -1;
    // Input must carry three 32-bit words (12 bytes) and output a whole command record.
    if (inputSize < 12 || outputSize < channel::deviceCommandRecordSize)
        return -2;
    // Each command is recorded before exchangeResult is applied, so failing exchanges still show
    // up in sent.
    sent.push_back ({channel::readU32 (input, 0), channel::readU32 (input, 4), channel::readU32 (input, 8)});
    if (exchangeResult < 0)
        return exchangeResult;
    std::memset (output, 0, outputSize);
    // Only a GET of the mixer carries data: processMusic goes into the music switch's slot of the
    // zeroed reply.
    if (sent.back()[0] == channel::CMD_GET && sent.back()[1] == channel::GET_MIXER)
        channel::writeU32 (output, channel::mixerSlotOffset (channel::mixerSwitchProcessMusic), processMusic);
    return exchangeResult;
}

} // namespace vel::hosttest
