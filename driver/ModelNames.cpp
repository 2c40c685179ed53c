/*
 * Gives the device a display name in its Enum instance key. The name is chosen from the vendor and
 * product ids, and the value name and names are kept through scramble and restored with reveal
 * just before use. writeDisplayName reads the hardware ids and the instance key's name, then for
 * each id writes the name under the CurrentControlSet Enum path, or under \Registry\Machine\Enum
 * when that fails. Any failure along the way ends quietly without writing.
 */
#include "ModelNames.h"
#include "PoolTags.h"
#include "ScrambledText.h"

namespace veldrv
{
namespace
{
constexpr auto k1Name = scramble<2> (L"Vel Taro K1 Headset");
constexpr auto k1ProName = scramble<2> (L"Vel Taro K1 Pro Headset");
constexpr auto otherName = scramble<2> (L"Vel Taro USB Headset");
constexpr auto displayNameValue = scramble<2> (L"FriendlyName");

// Buffer sizes in WCHAR units: the display name, the built key path, and the key name query.
constexpr SIZE_T nameUnits = 64;
constexpr SIZE_T keyPathUnits = 512;
constexpr ULONG keyNameBytes = sizeof (KEY_NAME_INFORMATION) + keyPathUnits * sizeof (WCHAR);

// Two calls: the first learns the size, the second fills a buffer that the caller then owns and
// frees; a first call that succeeds with nothing to return becomes STATUS_UNSUCCESSFUL.
NTSTATUS readProperty (PDEVICE_OBJECT pdo, DEVICE_REGISTRY_PROPERTY property, PWSTR& buffer, ULONG& bytes)
{
    buffer = nullptr;
    bytes = 0;
    auto status = IoGetDeviceProperty (pdo, property, 0, nullptr, &bytes);
    if (status != STATUS_BUFFER_TOO_SMALL || bytes == 0)
        return NT_SUCCESS (status) ? STATUS_UNSUCCESSFUL : status;

    // One extra unit pair guarantees termination whatever the property holds.
    buffer = static_cast<PWSTR> (allocateZeroed (bytes + 2 * sizeof (WCHAR), bufferPoolTag));
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    status = IoGetDeviceProperty (pdo, property, bytes, buffer, &bytes);
    if (! NT_SUCCESS (status))
    {
        ExFreePoolWithTag (buffer, bufferPoolTag);
        buffer = nullptr;
    }
    return status;
}

// The name of the device's instance key. The device's own registry key is the "Device Parameters"
// key beneath it, so the instance key's name is the next to last component of that key's full name.
NTSTATUS readInstanceKeyName (PDEVICE_OBJECT pdo, PWSTR name, SIZE_T units)
{
    HANDLE key = nullptr;
    auto status = IoOpenDeviceRegistryKey (pdo, PLUGPLAY_REGKEY_DEVICE, KEY_READ, &key);
    if (! NT_SUCCESS (status))
        return status;

    auto* info = static_cast<PKEY_NAME_INFORMATION> (allocateZeroed (keyNameBytes, bufferPoolTag));
    if (info == nullptr)
    {
        ZwClose (key);
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    ULONG length = 0;
    status = ZwQueryKey (key, KeyNameInformation, info, keyNameBytes, &length);
    ZwClose (key);

    if (NT_SUCCESS (status))
    {
        const auto* full = info->Name;
        SIZE_T end = info->NameLength / sizeof (WCHAR);
        // For "\A\B\C" (6 units) end stops at 5 just past the last backslash, start backs up to 3
        // past the one before it, and found = 5 - 1 - 3 = 1, the name "B".
        while (end > 0 && full[end - 1] != L'\\') // drop "Device Parameters"
            --end;
        SIZE_T start = end > 0 ? end - 1 : 0;
        while (start > 0 && full[start - 1] != L'\\')
            --start;
        const SIZE_T found = end > start ? end - 1 - start : 0;
        // No backslash, or nothing between the last two, yields no name.
        if (found == 0)
            status = STATUS_OBJECT_NAME_INVALID;
        else if (found + 1 > units)
            status = STATUS_BUFFER_TOO_SMALL;
        else
        {
            RtlCopyMemory (name, full + start, found * sizeof (WCHAR));
            name[found] = 0;
        }
    }
    ExFreePoolWithTag (info, bufferPoolTag);
    return status;
}

NTSTATUS setNameUnder (PCWSTR keyPath, PCWSTR valueName, PCWSTR displayName)
{
    UNICODE_STRING path;
    RtlInitUnicodeString (&path, keyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes (&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);

    HANDLE key = nullptr;
    auto status = ZwOpenKey (&key, KEY_ALL_ACCESS, &attributes);
    if (! NT_SUCCESS (status))
        return status;

    UNICODE_STRING value;
    RtlInitUnicodeString (&value, valueName);
    status = ZwSetValueKey (key, &value, 0, REG_SZ, const_cast<PWSTR> (displayName),
                            (ULONG) ((std::wcslen (displayName) + 1) * sizeof (WCHAR)));
    ZwClose (key);
    return status;
}
} // namespace

bool isKnownModel (USHORT idVendor, USHORT idProduct)
{
    return idVendor == velTaroVendorId && (idProduct == velTaroK1ProductId || idProduct == velTaroK1ProProductId);
}

void writeDisplayName (PDEVICE_OBJECT physicalDeviceObject, USHORT idVendor, USHORT idProduct)
{
    PAGED_CODE();
    WCHAR displayName[nameUnits] {};
    if (idVendor == velTaroVendorId && idProduct == velTaroK1ProductId)
        k1Name.reveal (displayName);
    else if (idVendor == velTaroVendorId && idProduct == velTaroK1ProProductId)
        k1ProName.reveal (displayName);
    else
        otherName.reveal (displayName);

    WCHAR valueName[displayNameValue.length] {};
    displayNameValue.reveal (valueName);

    PWSTR hardwareIds = nullptr;
    ULONG bytes = 0;
    // Without hardware ids nothing is written.
    if (! NT_SUCCESS (readProperty (physicalDeviceObject, DevicePropertyHardwareID, hardwareIds, bytes)))
        return;

    WCHAR instanceKey[256] {};
    auto* keyPath = static_cast<PWSTR> (allocateZeroed (keyPathUnits * sizeof (WCHAR), bufferPoolTag));
    // An instance key name of 256 units or more fails the read, and nothing is written.
    if (keyPath != nullptr && NT_SUCCESS (readInstanceKeyName (physicalDeviceObject, instanceKey, 256)))
    {
        // The first id only up to its first comma, as some buses append a compatible-id list to it.
        if (auto* comma = std::wcschr (hardwareIds, L','))
            *comma = 0;

        // The walk also stops at the property's byte count; the two extra zeroed units
        // readProperty allocated keep wcslen from running past the buffer.
        const auto* end = reinterpret_cast<const WCHAR*> (reinterpret_cast<const UCHAR*> (hardwareIds) + bytes);
        for (const WCHAR* id = hardwareIds; id < end && *id != 0; id += std::wcslen (id) + 1)
        {
            RtlStringCchPrintfW (keyPath, keyPathUnits, L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\%ls\\%ls",
                                 id, instanceKey);
            // The \Registry\Machine\Enum path is tried only when the CurrentControlSet write
            // fails, and its result is ignored.
            if (NT_SUCCESS (setNameUnder (keyPath, valueName, displayName)))
                continue;
            RtlStringCchPrintfW (keyPath, keyPathUnits, L"\\Registry\\Machine\\Enum\\%ls\\%ls", id, instanceKey);
            setNameUnder (keyPath, valueName, displayName);
        }
    }

    if (keyPath != nullptr)
        ExFreePoolWithTag (keyPath, bufferPoolTag);
    // hardwareIds is never null here, since readProperty succeeded.
    ExFreePoolWithTag (hardwareIds, bufferPoolTag);
}

} // namespace veldrv
