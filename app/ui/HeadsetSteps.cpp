#include "HeadsetSteps.h"

#include "ChannelRecords.h"
#include "MyDevice.h"

#include <array>

namespace vel::ui
{

void EngineStandIn::startEngineForHeadset()
{
    constexpr std::uint32_t setCommand = 23;
    constexpr std::uint32_t musicProcessing = 59;

    std::array<std::uint8_t, channel::deviceCommandRecordSize> request{}, reply{};
    channel::writeU32 (request.data(), channel::commandOpcodeOffset, setCommand);
    channel::writeU32 (request.data(), channel::commandSubCodeOffset, musicProcessing);
    channel::writeU32 (request.data(), channel::commandArgumentOffset, 1);

    // A headset that vanished in between makes this fail; the monitor notices it on its next poll.
    device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
}

} // namespace vel::ui
