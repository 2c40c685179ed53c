/*
 * Builds the page host: the engine control panel, made from the device, the audio manager and the
 * user settings, becomes the default headset steps and effect target and a hidden child. The
 * volume page starts visible, the others hidden. Layout gives every page and the engine panel the
 * whole area; show makes only the given page visible. MyMessage codes switch pages or forward
 * effect requests; other messages are ignored.
 */
#include "RightPanel.h"

#include "MyMessage.h"
#include "SettingsStore.h"

namespace vel::ui
{

// Members initialise in declaration order, so audioManager exists before vstPanel borrows it, and
// vstPanel before effectRequestTarget takes its pointer.
RightPanel::RightPanel (devicelink::MyDevice& controlDevice, std::unique_ptr<HeadsetSteps> headsetSteps)
    : device (controlDevice), vstPanel (std::make_unique<host::VstPanel> (device, audioManager, &getUserSettings())),
      steps (std::move (headsetSteps)), effectRequestTarget (vstPanel.get())
{
    // The fallback borrows *vstPanel, which the initialiser list has already built.
    if (steps == nullptr)
        steps = std::make_unique<EngineSteps> (*vstPanel);

    // The engine control panel is never shown; it is a child only so that it lives with the page host.
    addChildComponent (*vstPanel);
    addAndMakeVisible (volumePage);
    addChildComponent (equaliserPage);
    addChildComponent (microphonePage);
}

void RightPanel::resized()
{
    // All pages share the same bounds and are stacked; only visibility tells them apart.
    for (auto* page : std::initializer_list<juce::Component*>{&volumePage, &equaliserPage, &microphonePage})
        page->setBounds (getLocalBounds());
    vstPanel->setBounds (getLocalBounds());
}

void RightPanel::show (juce::Component& page)
{
    // A component that is not one of the three pages leaves all three hidden.
    for (auto* each : std::initializer_list<juce::Component*>{&volumePage, &equaliserPage, &microphonePage})
        each->setVisible (each == &page);
}

void RightPanel::handleMessage (const juce::Message& message)
{
    const auto* myMessage = dynamic_cast<const MyMessage*> (&message);
    if (myMessage == nullptr)
        return;

    switch (myMessage->code)
    {
        case messageCode::showVolumePage:
            show (volumePage);
            break;
        case messageCode::showEqualiserPage:
            show (equaliserPage);
            // The equaliser lays its sliders out again whenever it is brought up.
            equaliserPage.resized();
            break;
        case messageCode::showMicrophonePage:
            show (microphonePage);
            break;
        case messageCode::loadEffect:
            // Posted on rather than handled here; with no target set, postMyMessage does nothing
            // and the request is dropped.
            postMyMessage (effectRequestTarget, messageCode::loadEffect, myMessage->text1);
            break;
        default:
            break;
    }
}

// The engine control panel is not refreshed; it is never shown.
void RightPanel::reloadTexts()
{
    volumePage.reloadTexts();
    equaliserPage.reloadTexts();
    microphonePage.reloadTexts();
}

} // namespace vel::ui
