#include "MainComponent.h"

#include "AppFolder.h"
#include "MyMessage.h"
#include "XmosDevice.h"

#include <vel/channel/Channel.h>

namespace vel::ui
{

MainComponent::MainComponent (std::unique_ptr<HeadsetSteps> steps)
    : juce::Thread ({}), device (std::make_unique<devicelink::XmosDevice>())
{
    openUnreleasedDevice();

    leftPanel = std::make_unique<LeftPanel> (this);
    rightPanel = std::make_unique<RightPanel> (*device, std::move (steps));
    topPanel = std::make_unique<TopPanel>();

    const bool present = device->isOpen();
    if (present)
    {
        // At start-up the pages read the device before the engine starts; the monitor thread
        // starts once the window is complete.
        rightPanel->refreshEngineFromDevice();
        rightPanel->refreshVolumeFromDevice();
        topPanel->setLogoEnabled (true);
        rightPanel->startEngineForHeadset();
    }
    else
    {
        topPanel->setLogoEnabled (false);
    }

    addAndMakeVisible (*leftPanel);
    addAndMakeVisible (*rightPanel);
    addAndMakeVisible (*topPanel);
    setSize (1000, 700);

    if (present)
        startThread();
    else
        startTimer (reconnectIntervalMs);

    background = loadAppImage ("imgs/bk/win-bk.png");
}

MainComponent::~MainComponent()
{
    stopTimer();
    // The thread uses the control device; it must be gone before the device is.
    stopThread (-1);
    topPanel.reset();
    rightPanel.reset();
    leftPanel.reset();
    device.reset();
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff26282b));
    if (background.isValid())
        g.drawImageAt (background, 0, 0);
}

void MainComponent::resized()
{
    topPanel->setBounds (0, 0, getWidth(), 80);
    leftPanel->setBounds (0, 80, 150, getHeight() - 80);
    rightPanel->setBounds (150, 80, getWidth() - 150, getHeight() - 80);
}

bool MainComponent::isHeadsetPresent() const
{
    return device->isOpen();
}

//==============================================================================
// Connection monitor thread

bool MainComponent::statusSaysPresent()
{
    auto request = channel::makeCommandRequest (channel::CMD_GET, channel::GET_STATUS);
    channel::CommandRecord reply{};

    const int result = device->exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
    const auto release = (std::int32_t) channel::readU32 (reply.data(), channel::status::release);
    return result >= 1 && release <= 0;
}

void MainComponent::run()
{
    while (!threadShouldExit())
    {
        for (int i = 0; i < pollSleepsMs; ++i)
        {
            juce::Thread::sleep (1);
            if (threadShouldExit())
                return;
        }

        if (!device->isOpen())
            continue;

        if (statusSaysPresent())
            continue;

        device->closeDevice();
        postMessage (new MyMessage (messageCode::headsetLost));
        return;
    }
}

//==============================================================================
// Message thread

void MainComponent::runConnectedSequence()
{
    rightPanel->startEngineForHeadset();
    rightPanel->refreshEngineFromDevice();
    rightPanel->refreshVolumeFromDevice();
    topPanel->setLogoEnabled (true);
    topPanel->repaint();

    stopTimer();
    // The previous monitor ended itself when it posted the loss; make sure it is gone before it
    // is started again.
    stopThread (-1);
    startThread();
}

void MainComponent::headsetLost()
{
    rightPanel->stopEngine();
    topPanel->setLogoEnabled (false);
    topPanel->repaint();
    startTimer (reconnectIntervalMs);
}

void MainComponent::timerCallback()
{
    if (device->isOpen())
    {
        stopTimer();
        return;
    }

    if (openUnreleasedDevice())
        runConnectedSequence();
}

bool MainComponent::openUnreleasedDevice()
{
    if (!device->openDevice())
        return false;

    // A headset the driver released stays released until it is plugged in again: taking it up
    // would start the engine only for the monitor to lose it on its next poll, every second.
    if (statusSaysPresent())
        return true;

    device->closeDevice();
    return false;
}

void MainComponent::handleMessage (const juce::Message& message)
{
    const auto* myMessage = dynamic_cast<const MyMessage*> (&message);
    if (myMessage == nullptr)
        return;

    switch (myMessage->code)
    {
        case messageCode::headsetLost:
            headsetLost();
            break;
        case messageCode::showVolumePage:
        case messageCode::showEqualiserPage:
        case messageCode::showMicrophonePage:
            postMyMessage (rightPanel.get(), myMessage->code);
            break;
        default:
            break;
    }
}

void MainComponent::handleCommandMessage (int command)
{
    if (command != commandId::reloadTexts)
        return;

    topPanel->reloadTexts();
    rightPanel->reloadTexts();
    repaint();
}

} // namespace vel::ui
