// Which published devices an enumeration reports, as SetupDiGetClassDevs selects them. The host
// selects before it answers; the client selects again, which keeps it right against an older host.
#pragma once

#include "DeviceRecords.h"
#include "HandleMessages.h"

#include <vector>

namespace vel::protocol
{

// The devices an enumeration selects, as SetupDiGetClassDevs does: DIGCF_PRESENT keeps present
// devices (and, for interfaces, enabled ones); a category keeps devices with interfaces of it and
// only those interfaces (unless DIGCF_ALLCLASSES); an enumerator keeps the device whose instance id
// it is, or the devices of that bus ("USB"), compared ignoring case.
std::vector<PublishedDevice> selectDevices (const std::vector<PublishedDevice>& devices, const EnumRequest& request);

} // namespace vel::protocol
