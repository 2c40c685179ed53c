// What the driver's settings must be after a run of device commands, by the rules a command is
// taken by, written apart from the driver's code so that the two can disagree. Tests that send many
// commands (the fuzz target, the stress test) end by comparing it with the driver's replies and
// with what the driver stored in its registry key.
#pragma once

#include "DriverMachine.h"

#include <array>
#include <string>

namespace vel::drivertest
{

class SettingsModel
{
public:
    // Starts from what the driver reports now.
    explicit SettingsModel (DriverMachine& driver);

    // A CMD_SET the driver carried out; notes what it must have changed. Sub-codes that set nothing
    // the model follows are ignored.
    void apply (std::uint32_t subCode, const std::array<std::uint32_t, 4>& arguments);

    // What differs from the driver's GET_MIXER and GET_STATUS (empty when nothing), and from the
    // values stored in the service key (read them after a halt, which saves the volumes and switches).
    // The rate is left out where several writers raced for it.
    std::string differences (DriverMachine& driver, bool withRate = true) const;
    std::string storedDifferences (bool withRate = true) const;

    // The mixer slot (GET_MIXER order) a switch sub-code or a volume index sets; -1 for none.
    static int slotOfSwitch (std::uint32_t subCode);
    static int slotOfVolume (std::uint32_t index);
    // Whether SET_VOLUME takes the level for the index.
    static bool volumeTaken (std::uint32_t index, std::uint32_t level);

    std::array<std::uint32_t, channel::mixerSlotCount> mixer{};
    std::uint32_t rate = 0;
    std::uint32_t usbbuf = 0;
    std::uint32_t asiobuf = 0;
};

} // namespace vel::drivertest
