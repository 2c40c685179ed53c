#include "HeadsetSteps.h"

#include "MyDevice.h"

#include <vel/channel/Channel.h>

namespace vel::ui
{

void EngineStandIn::startEngineForHeadset()
{
    auto request = channel::makeCommandRequest (channel::CMD_SET, channel::SET_SWITCH_PROCESS_MUSIC, {1});
    channel::CommandRecord reply{};

    // A headset that vanished in between makes this fail; the monitor notices it on its next poll.
    device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
}

} // namespace vel::ui
