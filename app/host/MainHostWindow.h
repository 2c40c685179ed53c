// The plug-in host of the panel: a plain component inside the engine control panel (never a window of
// its own, whatever its name says). It holds the plug-in formats (the framework's hosting formats and
// the built-in processors), the known plug-ins and the graph document, and passes effect requests on
// to the document. Building it raises the process to high priority.
#pragma once

#include "GraphDocumentComponent.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::engine
{
class SpecialAudioMgr;
}

namespace vel::host
{

class MainHostWindow : public juce::Component, public juce::MessageListener
{
public:
    MainHostWindow (engine::SpecialAudioMgr& deviceManager, juce::MessageListener* engineControlListener,
                    juce::PropertySet* userSettings);
    ~MainHostWindow() override;

    juce::AudioPluginFormatManager& getFormatManager() noexcept { return formatManager; }
    juce::KnownPluginList& getKnownPlugins() noexcept { return knownPlugins; }
    const juce::Array<juce::PluginDescription>& getInternalTypes() const noexcept { return internalTypes; }
    GraphDocumentComponent& getGraphDocument() noexcept { return *graphHolder; }

    void resized() override;
    // Code 3 goes on to the graph document.
    void handleMessage (const juce::Message& message) override;

private:
    engine::SpecialAudioMgr& deviceManager;
    juce::MessageListener* engineControlListener;

    juce::AudioPluginFormatManager formatManager;
    juce::KnownPluginList knownPlugins;
    juce::Array<juce::PluginDescription> internalTypes;
    std::unique_ptr<GraphDocumentComponent> graphHolder;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainHostWindow)
};

} // namespace vel::host
