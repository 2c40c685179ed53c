/*
 * Links the headset's control device to the audio engine. The constructor builds the effect host,
 * copies the driver's music-processing switch into the device manager, and posts a request for the
 * default effect. startEngineForHeadset opens the audio device and stopEngine closes it, while
 * load messages go on to the host. Every device exchange is preceded by an isOpen check, and a
 * failed exchange is ignored.
 */
#include "VstPanel.h"

#include "MyDevice.h"
#include "MyMessage.h"
#include "SpecialAudioMgr.h"

#include <vel/channel/Channel.h>

namespace vel::host
{

VstPanel::VstPanel (devicelink::MyDevice& controlDevice, engine::SpecialAudioMgr& manager,
                    juce::PropertySet* userSettings)
    : device (controlDevice), deviceManager (manager)
{
    effectHost = std::make_unique<MainHostWindow> (deviceManager, this, userSettings);
    addAndMakeVisible (effectHost.get());

    refreshFromDevice();
    // The request is posted rather than handled here, so the effect loads on a later pass of the
    // message loop, once the host is in place.
    ui::postMyMessage (effectHost.get(), ui::messageCode::loadEffect, defaultEffectName);
}

VstPanel::~VstPanel()
{
    effectHost = nullptr;
}

void VstPanel::startEngineForHeadset()
{
    if (device.isOpen())
    {
        auto request = channel::makeCommandRequest (channel::CMD_SET, channel::SET_SWITCH_PROCESS_MUSIC, {1});
        channel::CommandRecord reply{};
        // A headset that vanished in between makes this fail; the monitor notices it on its next poll.
        device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
    }

    // This is set whether or not the device answered the command.
    deviceManager.stereoPassThrough = true;

    // What went wrong is not shown: the next arrival of the headset tries again.
    if (device.isOpen() && deviceManager.getCurrentAudioDevice() == nullptr)
    {
        // The manager's channel count is used for both inputs and outputs.
        const auto error = deviceManager.initialiseWithDefaultDevices (engine::SpecialAudioMgr::deviceChannels,
                                                                       engine::SpecialAudioMgr::deviceChannels);
        if (error.isNotEmpty())
            juce::Logger::outputDebugString ("velpanel: the audio device did not open: " + error);
    }
}

void VstPanel::refreshFromDevice()
{
    if (!device.isOpen())
        return;

    auto request = channel::makeCommandRequest (channel::CMD_GET, channel::GET_MIXER);
    channel::CommandRecord reply{};
    // A negative result returns early and leaves the pass-through as it was.
    if (device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()) < 0)
        return;

    // Any non-zero switch value counts as on.
    deviceManager.stereoPassThrough =
        channel::readU32 (reply.data(), channel::mixerSlotOffset (channel::mixerSwitchProcessMusic)) != 0;
}

void VstPanel::stopEngine()
{
    // Only the device is closed; the effect host and its graph stay loaded for the next start.
    deviceManager.closeAudioDevice();
}

void VstPanel::resized()
{
    effectHost->setBounds (getLocalBounds());
}

void VstPanel::handleMessage (const juce::Message& message)
{
    if (const auto* myMessage = dynamic_cast<const ui::MyMessage*> (&message))
        if (myMessage->code == ui::messageCode::loadEffect)
            ui::postMyMessage (effectHost.get(), ui::messageCode::loadEffect, myMessage->text1);
}

} // namespace vel::host
