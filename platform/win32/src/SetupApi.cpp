// SetupAPI over a snapshot of the devices the host has published, taken when the set is created.
//
// Structure sizes: Windows checks cbSize against its own layout, which on x86 is 28 bytes for
// SP_DEVINFO_DATA and SP_DEVICE_INTERFACE_DATA and 6 for the interface detail header (8 on x64).
// Code written for Windows sets either; both those sizes and this build's sizeof are accepted.
#include "setupapi.h"
#include "../../wire/DeviceSelection.h"
#include "../../wire/FrameSocket.h"
#include "../../wire/HandleMessages.h"
#include "../../wire/HostSocket.h"
#include "../../wire/PayloadCodec.h"
#include "../../common/SystemFolders.h"
#include "KernelObject.h"
#include "SystemFolder.h"
#include "Win32Error.h"

#include <cstddef>
#include <cstring>
#include <unistd.h>

using namespace vel::win32;

namespace
{
// Limit on the one exchange with the host, in milliseconds. Without a reply in time, set creation
// fails with ERROR_GEN_FAILURE.
constexpr int enumerateTimeoutMs = 10000;
constexpr DWORD windowsX86RecordSize = 28;

// Each handle holds its own snapshot. interfaces lists every (device, interface) pair in device
// order, so one number can name an interface. Devices A with two interfaces and B with one give
// (0,0), (0,1), (1,0), so B's interface is entry 2 and is stored in records as Reserved 3.
class DeviceInfoSet : public KernelObject
{
public:
    struct InterfaceEntry
    {
        std::size_t device;
        std::size_t index;
    };

    explicit DeviceInfoSet (std::vector<vel::protocol::PublishedDevice> list) : devices (std::move (list))
    {
        for (std::size_t d = 0; d < devices.size(); ++d)
            for (std::size_t i = 0; i < devices[d].interfaces.size(); ++i)
                interfaces.push_back ({d, i});
    }

    std::vector<vel::protocol::PublishedDevice> devices;
    std::vector<InterfaceEntry> interfaces;
};

bool validRecordSize (DWORD cbSize, std::size_t ours)
{
    return cbSize == ours || cbSize == windowsX86RecordSize;
}

// The record names its device by DevInst (index + 1) within the set it came from.
const vel::protocol::PublishedDevice* deviceOf (const DeviceInfoSet& set, PSP_DEVINFO_DATA data, DWORD& error)
{
    if (data == nullptr)
    {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    if (!validRecordSize (data->cbSize, sizeof (SP_DEVINFO_DATA)))
    {
        error = ERROR_INVALID_USER_BUFFER;
        return nullptr;
    }
    // DevInst 0 never names a device, since fillDeviceRecord writes index + 1. In a set of two,
    // DevInst 1 and 2 map to devices 0 and 1, and 3 is refused.
    if (data->DevInst == 0 || data->DevInst > set.devices.size())
    {
        error = ERROR_INVALID_PARAMETER;
        return nullptr;
    }
    return &set.devices[data->DevInst - 1];
}

// Published devices carry no class GUID, so it is zeroed. DevInst and Reserved both hold index +
// 1, and only DevInst is read back, by deviceOf.
void fillDeviceRecord (PSP_DEVINFO_DATA data, std::size_t index)
{
    data->ClassGuid = GUID{};
    data->DevInst = (DWORD) index + 1;
    data->Reserved = index + 1;
}

// There are three outcomes. No host to connect to gives an empty list, so the set is created with
// no members. A failed exchange gives nullopt, which the caller turns into an error. Otherwise the
// decoded reply is returned. The socket is closed before decoding either way.
std::optional<std::vector<vel::protocol::PublishedDevice>> askHost (const vel::protocol::EnumRequest& request)
{
    const int fd = vel::protocol::connectToHost (vel::platform::hostSocketPath (currentSystemFolder()));
    if (fd < 0)
        return std::vector<vel::protocol::PublishedDevice>{}; // no host: nothing is installed, nothing matches

    auto reply = vel::protocol::exchangeOnce (fd, vel::protocol::encodeEnumRequest (request), enumerateTimeoutMs);
    ::close (fd);
    if (!reply)
        return std::nullopt;
    return vel::protocol::decodeDeviceList (*reply);
}

// Copies a property out as the registry stores it: a string with its terminator, or a multi-string
// ending in an empty string. Sizes are in bytes.
BOOL copyProperty (const std::vector<std::wstring>& strings, bool multi, PBYTE buffer, DWORD bufferSize,
                   PDWORD required)
{
    // With multi, hardware ids A and BC give A\0BC\0\0, which is 6 WCHARs or 12 bytes. A single
    // string AB gives AB\0, which is 6 bytes.
    std::vector<WCHAR> value;
    for (const auto& s : strings)
    {
        value.insert (value.end(), s.begin(), s.end());
        value.push_back (0);
    }
    if (multi)
        value.push_back (0);

    const auto bytes = (DWORD) (value.size() * sizeof (WCHAR));
    // The size is written before any buffer check. A sizing call with a null buffer and size 0
    // therefore learns it and fails with ERROR_INSUFFICIENT_BUFFER, since bytes holds at least one
    // terminator and is never 0.
    if (required != nullptr)
        *required = bytes;
    if (buffer == nullptr && bufferSize != 0)
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    if (bufferSize < bytes)
        return fail (ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy (buffer, value.data(), bytes);
    return TRUE;
}
} // namespace

HDEVINFO SetupDiGetClassDevsW (const GUID* ClassGuid, PCWSTR Enumerator, HWND, DWORD Flags)
{
    // A null class GUID is allowed only with DIGCF_ALLCLASSES. The request then carries no
    // category, and selection does not filter by class.
    if (ClassGuid == nullptr && (Flags & DIGCF_ALLCLASSES) == 0)
        return fail (ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);

    vel::protocol::EnumRequest request;
    if (ClassGuid != nullptr)
        request.category = *ClassGuid;
    request.flags = Flags;
    if (Enumerator != nullptr)
        request.enumerator = Enumerator;

    // A failed exchange ends here with ERROR_GEN_FAILURE. An empty list still yields a valid set
    // that enumerates nothing.
    auto devices = askHost (request);
    if (!devices)
        return fail (ERROR_GEN_FAILURE, INVALID_HANDLE_VALUE);

    // The host selects already; selecting again keeps the result right against an older host.
    auto set = std::make_shared<DeviceInfoSet> (vel::protocol::selectDevices (*devices, request));
    SetLastError (ERROR_SUCCESS);
    return insertObject (std::move (set));
}

BOOL SetupDiDestroyDeviceInfoList (HDEVINFO DeviceInfoSet)
{
    // Only a handle that resolves to a DeviceInfoSet is removed. Any other kind of object is left
    // open and reported as ERROR_INVALID_HANDLE.
    if (findObjectAs<::DeviceInfoSet> (DeviceInfoSet) == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    removeObject (DeviceInfoSet);
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo (HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto set = findObjectAs<::DeviceInfoSet> (DeviceInfoSet);
    if (set == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (DeviceInfoData == nullptr)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    if (!validRecordSize (DeviceInfoData->cbSize, sizeof (SP_DEVINFO_DATA)))
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    // An index past the last member ends an enumeration loop with ERROR_NO_MORE_ITEMS. In a set of
    // two, indexes 0 and 1 succeed and 2 ends the loop.
    if (MemberIndex >= set->devices.size())
        return fail (ERROR_NO_MORE_ITEMS, FALSE);
    fillDeviceRecord (DeviceInfoData, MemberIndex);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                        PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                        PDWORD RequiredSize)
{
    auto set = findObjectAs<::DeviceInfoSet> (DeviceInfoSet);
    if (set == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    DWORD error = 0;
    const auto* device = deviceOf (*set, DeviceInfoData, error);
    if (device == nullptr)
        return fail (error, FALSE);

    // A property the device does not have reads as ERROR_INVALID_DATA, as for a missing registry value.
    std::vector<std::wstring> value;
    bool multi = false;
    // Only three properties are served. Empty service or description strings count as absent, and
    // the hardware ids form a multi-string that is absent when the list is empty.
    switch (Property)
    {
        case SPDRP_SERVICE:
            if (!device->service.empty())
                value.push_back (device->service);
            break;
        case SPDRP_DEVICEDESC:
            if (!device->description.empty())
                value.push_back (device->description);
            break;
        case SPDRP_HARDWAREID:
            value = device->hardwareIds;
            multi = true;
            break;
        case SPDRP_FRIENDLYNAME: // the host publishes none
        default:
            break;
    }
    if (value.empty())
        return fail (ERROR_INVALID_DATA, FALSE);

    // The type is reported before the copy, so the caller knows it even when the buffer is too
    // small.
    if (PropertyRegDataType != nullptr)
        *PropertyRegDataType = multi ? REG_MULTI_SZ : REG_SZ;
    return copyProperty (value, multi, PropertyBuffer, PropertyBufferSize, RequiredSize);
}

BOOL SetupDiGetDeviceInstanceIdW (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                  DWORD DeviceInstanceIdSize, PDWORD RequiredSize)
{
    auto set = findObjectAs<::DeviceInfoSet> (DeviceInfoSet);
    if (set == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    DWORD error = 0;
    const auto* device = deviceOf (*set, DeviceInfoData, error);
    if (device == nullptr)
        return fail (error, FALSE);

    const auto required = (DWORD) device->instanceId.size() + 1; // in WCHARs, terminator included
    // Unlike the registry property, sizes here count WCHARs. An instance id of 5 characters needs
    // 6, and a null buffer with size 0 receives that 6 along with ERROR_INSUFFICIENT_BUFFER.
    if (RequiredSize != nullptr)
        *RequiredSize = required;
    if (DeviceInstanceId == nullptr && DeviceInstanceIdSize != 0)
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInstanceIdSize < required)
        return fail (ERROR_INSUFFICIENT_BUFFER, FALSE);
    std::memcpy (DeviceInstanceId, device->instanceId.c_str(), required * sizeof (WCHAR));
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                  const GUID* InterfaceClassGuid, DWORD MemberIndex,
                                  PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData)
{
    auto set = findObjectAs<::DeviceInfoSet> (DeviceInfoSet);
    if (set == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (InterfaceClassGuid == nullptr || DeviceInterfaceData == nullptr)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    if (!validRecordSize (DeviceInterfaceData->cbSize, sizeof (SP_DEVICE_INTERFACE_DATA)))
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);

    // SIZE_MAX means no device filter. With a device record, only that device's interfaces are
    // counted.
    std::size_t onlyDevice = SIZE_MAX;
    if (DeviceInfoData != nullptr)
    {
        DWORD error = 0;
        if (deviceOf (*set, DeviceInfoData, error) == nullptr)
            return fail (error, FALSE);
        onlyDevice = DeviceInfoData->DevInst - 1;
    }

    // MemberIndex counts matching interfaces only. With entries (0,0) of class G, (0,1) of class H
    // and (1,0) of class G, asking for G at index 1 skips H and returns entry 2.
    DWORD seen = 0;
    for (std::size_t k = 0; k < set->interfaces.size(); ++k)
    {
        const auto& entry = set->interfaces[k];
        if (onlyDevice != SIZE_MAX && entry.device != onlyDevice)
            continue;
        const auto& published = set->devices[entry.device].interfaces[entry.index];
        if (!(published.category == *InterfaceClassGuid))
            continue;
        // seen is compared before it grows, so the first match answers index 0.
        if (seen++ != MemberIndex)
            continue;

        DeviceInterfaceData->InterfaceClassGuid = published.category;
        DeviceInterfaceData->Flags = published.enabled ? SPINT_ACTIVE : 0;
        // Reserved is the flat entry position + 1, which SetupDiGetDeviceInterfaceDetailW follows
        // back. 0 never names an entry.
        DeviceInterfaceData->Reserved = k + 1;
        return TRUE;
    }
    return fail (ERROR_NO_MORE_ITEMS, FALSE);
}

BOOL SetupDiGetDeviceInterfaceDetailW (HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                       DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                       PSP_DEVINFO_DATA DeviceInfoData)
{
    auto set = findObjectAs<::DeviceInfoSet> (DeviceInfoSet);
    if (set == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    // Reserved must be one this set handed out through SetupDiEnumDeviceInterfaces, from 1 to the
    // number of entries.
    if (DeviceInterfaceData == nullptr || DeviceInterfaceData->Reserved == 0 ||
        DeviceInterfaceData->Reserved > set->interfaces.size())
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    if (!validRecordSize (DeviceInterfaceData->cbSize, sizeof (SP_DEVICE_INTERFACE_DATA)))
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInterfaceDetailData != nullptr && DeviceInterfaceDetailData->cbSize != 6 &&
        DeviceInterfaceDetailData->cbSize != 8 &&
        DeviceInterfaceDetailData->cbSize != sizeof (SP_DEVICE_INTERFACE_DETAIL_DATA_W))
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    // A null detail buffer is accepted only for a sizing call with size 0.
    if (DeviceInterfaceDetailData == nullptr && DeviceInterfaceDetailDataSize != 0)
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);
    if (DeviceInfoData != nullptr && !validRecordSize (DeviceInfoData->cbSize, sizeof (SP_DEVINFO_DATA)))
        return fail (ERROR_INVALID_USER_BUFFER, FALSE);

    const auto& entry = set->interfaces[DeviceInterfaceData->Reserved - 1];
    const auto& link = set->devices[entry.device].interfaces[entry.index].symbolicLink;
    // The size is in bytes: the header up to DevicePath plus the link and its terminator. If
    // DevicePath sits at offset 4, a 10-character link needs 4 + 11 * 2 = 26.
    const auto required =
        (DWORD) (offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (link.size() + 1) * sizeof (WCHAR));

    if (RequiredSize != nullptr)
        *RequiredSize = required;
    // The device record is filled even when the buffer is too small, so a sizing call already
    // learns which device owns the interface.
    if (DeviceInfoData != nullptr)
        fillDeviceRecord (DeviceInfoData, entry.device);
    // A sizing call with no buffer always stops here, since required is never 0.
    if (DeviceInterfaceDetailDataSize < required)
        return fail (ERROR_INSUFFICIENT_BUFFER, FALSE);

    std::memcpy (DeviceInterfaceDetailData->DevicePath, link.c_str(), (link.size() + 1) * sizeof (WCHAR));
    return TRUE;
}
