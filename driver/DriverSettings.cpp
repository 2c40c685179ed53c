#include "DriverSettings.h"
#include "PoolTags.h"

namespace veldrv
{
namespace
{
// Room for the registry path handed to driver entry: 2000 bytes, as the key is short in practice.
WCHAR serviceKeyPath[2000 / sizeof (WCHAR)];

struct SettingInfo
{
    PCWSTR name;
    ULONG defaultValue;
    ULONG minimum;
    ULONG maximum; // minimum > maximum: any value
};

constexpr ULONG anyValue = 0;
constexpr SettingInfo settingTable[settingCount] = {
    { L"rate", 48000, 1, 0 }, // checked against the supported list
    { L"usbbuf", 5, 1, 8 },
    { L"asiobuf", 128, 1, 0 }, // checked against the supported list
    { L"play12vol", 100, 0, 100 },
    { L"play34vol", 100, 0, 100 },
    { L"rec12vol", 100, 0, 150 },
    { L"rec34vol", 100, 0, 150 },
    { L"playmainvol", 100, 0, 100 },
    { L"recmainvol", 100, 0, 150 },
    { L"switchMonitor", anyValue, 1, 0 },
    { L"switchDodge", anyValue, 1, 0 },
    { L"switchProcessMusic", anyValue, 1, 0 },
    { L"switchCloseMic", anyValue, 1, 0 },
    { L"switchCloseMusic", anyValue, 1, 0 },
    { L"switchCloseLive", anyValue, 1, 0 },
    { L"switchCloseInrec", anyValue, 1, 0 },
    { L"switchMic6DB", anyValue, 1, 0 },
    { L"switchLrReverse", anyValue, 1, 0 },
    { L"hwPlay12Vol", anyValue, 1, 0 },
};

NTSTATUS openServiceKey (ACCESS_MASK access, PHANDLE key)
{
    UNICODE_STRING path;
    RtlInitUnicodeString (&path, serviceKeyPath);
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes (&attributes, &path, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateKey (key, access, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}

// A value's first four data bytes, whatever its type; false when it is missing or shorter.
bool readFirstDword (HANDLE key, int index, ULONG& value)
{
    UNICODE_STRING name;
    RtlInitUnicodeString (&name, settingTable[index].name);

    ULONG length = 0;
    auto status = ZwQueryValueKey (key, &name, KeyValuePartialInformation, nullptr, 0, &length);
    if ((status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) || length == 0)
        return false;

    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION> (allocateZeroed (length, bufferPoolTag));
    if (info == nullptr)
        return false;

    bool found = false;
    status = ZwQueryValueKey (key, &name, KeyValuePartialInformation, info, length, &length);
    if (NT_SUCCESS (status) && info->DataLength >= sizeof (ULONG))
    {
        RtlCopyMemory (&value, info->Data, sizeof (ULONG));
        found = true;
    }
    ExFreePoolWithTag (info, bufferPoolTag);
    return found;
}

NTSTATUS writeDword (HANDLE key, int index, ULONG value)
{
    UNICODE_STRING name;
    RtlInitUnicodeString (&name, settingTable[index].name);
    return ZwSetValueKey (key, &name, 0, REG_DWORD, &value, sizeof (value));
}
} // namespace

void rememberServiceKeyPath (PCUNICODE_STRING registryPath)
{
    RtlZeroMemory (serviceKeyPath, sizeof (serviceKeyPath));
    if (registryPath == nullptr || registryPath->Buffer == nullptr)
        return;
    const auto units = registryPath->Length / sizeof (WCHAR);
    const auto room = sizeof (serviceKeyPath) / sizeof (WCHAR) - 1;
    RtlCopyMemory (serviceKeyPath, registryPath->Buffer, (units < room ? units : room) * sizeof (WCHAR));
}

bool isSupportedRate (ULONG rate) { return rate == 44100 || rate == 48000 || rate == 96000; }

bool isSupportedAsioBuffer (ULONG frames)
{
    return frames == 32 || frames == 64 || frames == 128 || frames == 256 || frames == 512;
}

void resetToDefaults (DriverSettings& settings)
{
    for (int i = 0; i < settingCount; ++i)
        settings.values[i] = settingTable[i].defaultValue;
}

bool isAcceptedOnLoad (int index, ULONG value)
{
    if (index == settingRate)
        return isSupportedRate (value);
    if (index == settingAsiobuf)
        return isSupportedAsioBuffer (value);

    const auto& info = settingTable[index];
    return info.minimum > info.maximum || (value >= info.minimum && value <= info.maximum);
}

PCWSTR settingName (int index) { return settingTable[index].name; }

void loadSettings (DriverSettings& settings)
{
    resetToDefaults (settings);

    HANDLE key = nullptr;
    if (! NT_SUCCESS (openServiceKey (KEY_READ, &key)))
        return;

    for (int i = 0; i < settingCount; ++i)
    {
        ULONG value = 0;
        if (readFirstDword (key, i, value) && isAcceptedOnLoad (i, value))
            settings.values[i] = value;
    }
    ZwClose (key);
}

void saveSettings (const DriverSettings& settings)
{
    HANDLE key = nullptr;
    if (! NT_SUCCESS (openServiceKey (KEY_WRITE, &key)))
        return;

    writeDword (key, settingHwPlay12Vol, settings.values[settingHwPlay12Vol]);
    for (int i = settingPlay12Vol; i <= settingSwitchLrReverse; ++i)
        writeDword (key, i, settings.values[i]);
    ZwClose (key);
}

void writeSetting (int index, ULONG value)
{
    HANDLE key = nullptr;
    if (! NT_SUCCESS (openServiceKey (KEY_WRITE, &key)))
        return;
    writeDword (key, index, value);
    ZwClose (key);
}

} // namespace veldrv
