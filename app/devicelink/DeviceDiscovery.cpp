#include "DeviceDiscovery.h"

#include <vel/channel/Channel.h>

namespace vel::devicelink
{

namespace
{
// English (United States): the service name is compared the same way on every system locale.
constexpr LCID serviceCompareLocale = 1033;

// The size of SP_DEVICE_INTERFACE_DETAIL_DATA_W's fixed part as a packed 32-bit structure.
constexpr DWORD interfaceDetailHeaderSize = 6;

constexpr DWORD serviceBufferBytes = 256;

bool isValid (HDEVINFO set) noexcept
{
    return set != INVALID_HANDLE_VALUE && set != nullptr;
}
} // namespace

DeviceDiscovery::~DeviceDiscovery()
{
    reset();
}

void DeviceDiscovery::reset() noexcept
{
    if (interfaceDetail != nullptr)
    {
        LocalFree (interfaceDetail);
        interfaceDetail = nullptr;
    }

    if (isValid (deviceInfoSet))
        SetupDiDestroyDeviceInfoList (deviceInfoSet);

    deviceInfoSet = INVALID_HANDLE_VALUE;
    deviceInfoData = {};
}

LPCWSTR DeviceDiscovery::devicePath() const noexcept
{
    return interfaceDetail != nullptr ? interfaceDetail->DevicePath : nullptr;
}

bool DeviceDiscovery::discover()
{
    // A reopen searches again; the set and detail of the last search would otherwise leak.
    reset();

    deviceInfoSet = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (!isValid (deviceInfoSet))
    {
        deviceInfoSet = INVALID_HANDLE_VALUE;
        return false;
    }

    for (DWORD index = 0;; ++index)
    {
        deviceInfoData = {};
        deviceInfoData.cbSize = sizeof (deviceInfoData);

        if (!SetupDiEnumDeviceInfo (deviceInfoSet, index, &deviceInfoData))
            break;

        // One unit more than the property may fill, so the name always ends in a terminator.
        WCHAR service[serviceBufferBytes / sizeof (WCHAR) + 1] = {};
        DWORD dataType = 0;

        // A device whose service cannot be read ends the search: the enumeration is not trusted
        // past a device the system cannot describe.
        if (!SetupDiGetDeviceRegistryPropertyW (deviceInfoSet, &deviceInfoData, SPDRP_SERVICE, &dataType,
                                                reinterpret_cast<PBYTE> (service), serviceBufferBytes, nullptr))
            break;

        if (CompareStringW (serviceCompareLocale, NORM_IGNORECASE, service, -1, channel::headsetServiceName, -1) !=
            CSTR_EQUAL)
            continue;

        if (readInterfaceDetail())
            return true;

        break;
    }

    reset();
    return false;
}

LPWSTR DeviceDiscovery::readInstanceId()
{
    DWORD required = 0;
    if (SetupDiGetDeviceInstanceIdW (deviceInfoSet, &deviceInfoData, nullptr, 0, &required) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER || required == 0)
        return nullptr;

    auto* instanceId = static_cast<LPWSTR> (LocalAlloc (LPTR, (SIZE_T) required * sizeof (WCHAR)));
    if (instanceId == nullptr)
        return nullptr;

    if (!SetupDiGetDeviceInstanceIdW (deviceInfoSet, &deviceInfoData, instanceId, required, nullptr))
    {
        LocalFree (instanceId);
        return nullptr;
    }

    return instanceId;
}

bool DeviceDiscovery::readInterfaceDetail()
{
    LPWSTR instanceId = readInstanceId();
    if (instanceId == nullptr)
        return false;

    // Narrowed to the matched instance by its id; that instance was just enumerated as present.
    HDEVINFO interfaceSet = SetupDiGetClassDevsW (&KSCATEGORY_AUDIO, instanceId, nullptr, DIGCF_DEVICEINTERFACE);
    LocalFree (instanceId);

    if (!isValid (interfaceSet))
        return false;

    SP_DEVICE_INTERFACE_DATA interfaceData{};
    interfaceData.cbSize = sizeof (interfaceData);

    DWORD required = 0;
    bool found = false;

    if (SetupDiEnumDeviceInterfaces (interfaceSet, nullptr, &KSCATEGORY_AUDIO, 0, &interfaceData) &&
        !SetupDiGetDeviceInterfaceDetailW (interfaceSet, &interfaceData, nullptr, 0, &required, nullptr) &&
        GetLastError() == ERROR_INSUFFICIENT_BUFFER && required != 0)
    {
        interfaceDetail = static_cast<PSP_DEVICE_INTERFACE_DETAIL_DATA_W> (LocalAlloc (LPTR, required));

        if (interfaceDetail != nullptr)
        {
            interfaceDetail->cbSize = interfaceDetailHeaderSize;
            found = SetupDiGetDeviceInterfaceDetailW (interfaceSet, &interfaceData, interfaceDetail, required, nullptr,
                                                      nullptr) != FALSE;
        }
    }

    SetupDiDestroyDeviceInfoList (interfaceSet);

    if (!found && interfaceDetail != nullptr)
    {
        LocalFree (interfaceDetail);
        interfaceDetail = nullptr;
    }

    return found;
}

} // namespace vel::devicelink
