/*
 * Filters a published device list as the SetupDiGetClassDevs flags ask. Devices are kept by
 * presence and enumerator, and their interfaces are trimmed by class and enabled state. A class
 * search also drops devices left with no interface.
 */
#include "DeviceSelection.h"

#include <TextConversion.h>

namespace vel::protocol
{

namespace
{
// These are the SetupAPI DIGCF_PRESENT and DIGCF_ALLCLASSES bit values as carried in
// request.flags.
constexpr DWORD digcfPresent = 0x2;
constexpr DWORD digcfAllClasses = 0x4;

bool enumeratorSelects (const std::wstring& enumerator, const std::wstring& instanceId)
{
    if (enumerator.empty())
        return true;
    if (platform::equalIgnoringCase (enumerator, instanceId))
        return true;
    // An enumerator without a backslash, such as USB, matches the bus before the first backslash
    // of the id. Any other must equal the whole id. Both comparisons ignore case.
    const auto bus = instanceId.substr (0, instanceId.find (L'\\'));
    return enumerator.find (L'\\') == std::wstring::npos && platform::equalIgnoringCase (enumerator, bus);
}
} // namespace

std::vector<PublishedDevice> selectDevices (const std::vector<PublishedDevice>& devices, const EnumRequest& request)
{
    const bool presentOnly = (request.flags & digcfPresent) != 0;
    const bool byCategory = request.category.has_value() && (request.flags & digcfAllClasses) == 0;

    std::vector<PublishedDevice> selected;
    for (const auto& device : devices)
    {
        if ((presentOnly && !device.present) || !enumeratorSelects (request.enumerator, device.instanceId))
            continue;

        auto copy = device;
        std::erase_if (copy.interfaces, [&] (const PublishedInterface& i)
                       { return (byCategory && !(i.category == *request.category)) || (presentOnly && !i.enabled); });

        if (byCategory && copy.interfaces.empty())
            continue;
        selected.push_back (std::move (copy));
    }
    return selected;
}

} // namespace vel::protocol
