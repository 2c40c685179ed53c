/*
 * Sets up the plug-in host. It registers the engine's plug-in formats, builds the graph document
 * with itself as that document's message listener, and gathers the built-in types of every
 * internal format. It then raises the process priority. Effect-load messages pass through it
 * unchanged to the document.
 */
#include "MainHostWindow.h"

#include "EnginePluginFormats.h"
#include "InternalPluginFormat.h"
#include "MyMessage.h"
#include "ProcessPriority.h"

namespace vel::host
{

MainHostWindow::MainHostWindow (engine::SpecialAudioMgr& manager, juce::MessageListener* listener,
                                juce::PropertySet* userSettings)
    : deviceManager (manager), engineControlListener (listener)
{
    engine::addEnginePluginFormats (formatManager);

    graphHolder =
        std::make_unique<GraphDocumentComponent> (formatManager, deviceManager, knownPlugins, this, userSettings);
    addAndMakeVisible (graphHolder.get());

    // Only formats of the internal kind contribute, and their types are gathered once, here.
    for (auto* format : formatManager.getFormats())
        if (auto* internal = dynamic_cast<engine::InternalPluginFormat*> (format))
            internalTypes.addArray (internal->builtInTypes());

    // Where the system does not let a program raise itself, the process goes on at its priority.
    if (!raiseProcessPriority())
        juce::Logger::outputDebugString ("velpanel: the process priority could not be raised");
}

MainHostWindow::~MainHostWindow()
{
    // The document is reset first, while the format manager and known plug-ins it was built with
    // still exist.
    graphHolder = nullptr;
}

void MainHostWindow::resized()
{
    graphHolder->setBounds (getLocalBounds());
}

void MainHostWindow::handleMessage (const juce::Message& message)
{
    if (const auto* myMessage = dynamic_cast<const ui::MyMessage*> (&message))
        if (myMessage->code == ui::messageCode::loadEffect)
            ui::postMyMessage (graphHolder.get(), ui::messageCode::loadEffect, myMessage->text1);
}

} // namespace vel::host
