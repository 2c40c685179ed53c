#include "GraphDocumentComponent.h"

#include "MyMessage.h"
#include "SpecialAudioMgr.h"

namespace vel::host
{

//==============================================================================
// A line at the foot of the document showing the tooltip of whatever the mouse is over.
class GraphDocumentComponent::TooltipBar : public juce::Component, private juce::Timer
{
public:
    TooltipBar() { startTimer (100); }

    void paint (juce::Graphics& g) override
    {
        g.setFont (juce::Font ((float) getHeight() * 0.7f, juce::Font::bold));
        g.setColour (juce::Colours::black.withAlpha (0.5f));
        g.drawFittedText (tip, 10, 0, getWidth() - 12, getHeight(), juce::Justification::centredLeft, 1);
    }

private:
    void timerCallback() override
    {
        juce::String newTip;
        auto mouse = juce::Desktop::getInstance().getMainMouseSource();
        if (auto* underMouse = mouse.getComponentUnderMouse())
            if (auto* client = dynamic_cast<juce::TooltipClient*> (underMouse))
                if (!(underMouse->isMouseButtonDown() || underMouse->isCurrentlyBlockedByAnotherModalComponent()))
                    newTip = client->getTooltip();

        if (newTip != tip)
        {
            tip = newTip;
            repaint();
        }
    }

    juce::String tip;
};

//==============================================================================
GraphDocumentComponent::GraphDocumentComponent (juce::AudioPluginFormatManager& formatManager,
                                                engine::SpecialAudioMgr& manager, juce::KnownPluginList&,
                                                juce::MessageListener* listener, juce::PropertySet* userSettings)
    : deviceManager (manager), hostListener (listener),
      doublePrecision (userSettings != nullptr && userSettings->getBoolValue (doublePrecisionKey, false)),
      graph (std::make_unique<engine::PluginGraph> (formatManager)), player (doublePrecision),
      pluginList (std::make_unique<engine::MyPluginList> (listPlugins))
{
    graph->setUserSettings (userSettings);
    pluginWindows = std::make_unique<pluginwindows::PluginWindowHost> (*graph);
    setUp();
}

GraphDocumentComponent::~GraphDocumentComponent()
{
    releaseGraph();
}

void GraphDocumentComponent::setUp()
{
    // No MIDI output device is ever opened by the manager, so the player has none to send to.
    player.setMidiOutput (nullptr);

    graphPanel = std::make_unique<GraphEditorPanel> (*graph, *pluginList);
    addAndMakeVisible (graphPanel.get());

    player.setProcessor (&graph->graph);

    keyboardState.addListener (&player.getMidiMessageCollector());
    keyboardComp =
        std::make_unique<juce::MidiKeyboardComponent> (keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard);
    addAndMakeVisible (keyboardComp.get());

    statusBar = std::make_unique<TooltipBar>();
    addAndMakeVisible (statusBar.get());

    graphPanel->updateComponents();

    // The manager tells the player that the device is about to start (when one is open) and adds it
    // to its callbacks, both under its audio-callback lock against the audio block.
    deviceManager.addAudioCallback (&player);
    deviceManager.addMidiInputDeviceCallback ({}, &player);
    deviceManager.addChangeListener (this);
}

void GraphDocumentComponent::releaseGraph()
{
    // Out of the audio block first (the player hears that the device stopped if it was running),
    // then nothing left that could call into the graph.
    deviceManager.removeAudioCallback (&player);
    deviceManager.removeMidiInputDeviceCallback ({}, &player);
    deviceManager.removeChangeListener (this);

    keyboardState.removeListener (&player.getMidiMessageCollector());
    graphPanel = nullptr;
    keyboardComp = nullptr;
    statusBar = nullptr;

    // Under the player's own lock, so a block it might still be running ends first.
    player.setProcessor (nullptr);
    pluginWindows = nullptr;
    graph = nullptr;
}

void GraphDocumentComponent::resized()
{
    const int keysHeight = 60, statusHeight = 20;
    auto area = getLocalBounds();
    statusBar->setBounds (area.removeFromBottom (statusHeight));
    keyboardComp->setBounds (area.removeFromBottom (keysHeight));
    graphPanel->setBounds (area);
}

void GraphDocumentComponent::handleMessage (const juce::Message& message)
{
    if (const auto* myMessage = dynamic_cast<const ui::MyMessage*> (&message))
        if (myMessage->code == ui::messageCode::loadEffect)
            ui::postMyMessage (graphPanel.get(), ui::messageCode::loadEffect, myMessage->text1);
}

} // namespace vel::host
