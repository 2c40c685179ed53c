/*
 * Loads and saves the driver's settings as one REG_DWORD value per row of the channel's settings
 * table, under the service key whose path rememberServiceKeyPath copies at driver entry; every
 * open of that key uses the copy, so it must be stored first. Value names are the table's names
 * widened to UTF-16 at compile time. loadSettings fills a local array with defaults, replaces each
 * entry whose stored value is readable and accepted, then publishes the array. saveSettings writes
 * every row except rate, usbbuf and asiobuf, which writeSetting writes one at a time.
 */
#include "DriverSettings.h"
#include "PoolTags.h"

namespace veldrv
{
namespace
{
// Room for the registry path handed to driver entry: 2000 bytes, as the key is short in practice.
WCHAR serviceKeyPath[2000 / sizeof (WCHAR)];

using vel::channel::SettingKind;
using vel::channel::settingTable;

// The table's names as the registry wants them, in UTF-16, made at compile time.
constexpr int nameUnits = 24;
// One zero-filled row of nameUnits per setting; namesFit keeps each name under 24 characters, so a
// 23-character name fills units 0 to 22 and unit 23 stays zero as its terminator.
struct RegistryNames
{
    WCHAR of[settingCount][nameUnits];
};

constexpr bool namesFit()
{
    for (const auto& setting : settingTable)
        if (std::string_view (setting.name).size() >= nameUnits)
            return false;
    return true;
}
static_assert (namesFit());

// Each narrow character is cast to WCHAR one by one; the rest of the row keeps the zero from the
// value-initialised struct.
constexpr RegistryNames registryNames = []
{
    RegistryNames wide {};
    for (int i = 0; i < settingCount; ++i)
        for (int k = 0; settingTable[i].name[k] != 0; ++k)
            wide.of[i][k] = (WCHAR) settingTable[i].name[k];
    return wide;
}();

// Rate, usbbuf and asiobuf go to the registry when a command changes them, not when the device stops.
constexpr bool isWrittenAtOnce (int index)
{
    const auto kind = settingTable[index].kind;
    return kind == SettingKind::rate || kind == SettingKind::usbbuf || kind == SettingKind::asiobuf;
}

// ZwCreateKey opens the key or creates it when it is missing, so writes can still succeed after
// the key has been removed.
NTSTATUS openServiceKey (ACCESS_MASK access, PHANDLE key)
{
    PAGED_CODE();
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
    RtlInitUnicodeString (&name, settingName (index));

    ULONG length = 0;
    // The first query passes no buffer only to learn the size; a missing value returns another
    // status and reads as not found.
    auto status = ZwQueryValueKey (key, &name, KeyValuePartialInformation, nullptr, 0, &length);
    if ((status != STATUS_BUFFER_TOO_SMALL && status != STATUS_BUFFER_OVERFLOW) || length == 0)
        return false;

    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION> (allocateZeroed (length, bufferPoolTag));
    if (info == nullptr)
        return false;

    bool found = false;
    status = ZwQueryValueKey (key, &name, KeyValuePartialInformation, info, length, &length);
    // Data shorter than a ULONG, such as two bytes of REG_BINARY, is refused rather than partly
    // copied.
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
    RtlInitUnicodeString (&name, settingName (index));
    return ZwSetValueKey (key, &name, 0, REG_DWORD, &value, sizeof (value));
}
} // namespace

void rememberServiceKeyPath (PCUNICODE_STRING registryPath)
{
    RtlZeroMemory (serviceKeyPath, sizeof (serviceKeyPath));
    if (registryPath == nullptr || registryPath->Buffer == nullptr)
        return;
    // Length counts bytes; room keeps the last of the 1000 units free, so a 1200-unit path is cut
    // to 999 units and the zeroed tail terminates it.
    const auto units = registryPath->Length / sizeof (WCHAR);
    const auto room = sizeof (serviceKeyPath) / sizeof (WCHAR) - 1;
    RtlCopyMemory (serviceKeyPath, registryPath->Buffer, (units < room ? units : room) * sizeof (WCHAR));
}

void resetToDefaults (DriverSettings& settings)
{
    // WriteULongNoFence because GET_STATUS may read these values without the mutex.
    for (int i = 0; i < settingCount; ++i)
        WriteULongNoFence (&settings.values[i], settingTable[i].defaultValue);
}

bool isAcceptedOnLoad (int index, ULONG value)
{
    const auto& setting = settingTable[index];
    // Rate and asiobuf are checked against their lists of supported values; every other row only
    // against its minimum and maximum.
    if (setting.kind == SettingKind::rate)
        return vel::channel::isSupportedRate (value);
    if (setting.kind == SettingKind::asiobuf)
        return vel::channel::isSupportedAsioBuffer (value);
    return value >= setting.minimum && value <= setting.maximum;
}

// The index is not checked; it must be a row from 0 to settingCount - 1.
PCWSTR settingName (int index) { return registryNames.of[index]; }

void loadSettings (DriverSettings& settings)
{
    PAGED_CODE();
    ULONG loaded[settingCount];
    for (int i = 0; i < settingCount; ++i)
        loaded[i] = settingTable[i].defaultValue;

    HANDLE key = nullptr;
    // When the key cannot be opened, every setting ends up at its default.
    if (NT_SUCCESS (openServiceKey (KEY_READ, &key)))
    {
        for (int i = 0; i < settingCount; ++i)
        {
            ULONG value = 0;
            if (readFirstDword (key, i, value) && isAcceptedOnLoad (i, value))
                loaded[i] = value;
        }
        ZwClose (key);
    }

    for (int i = 0; i < settingCount; ++i)
        WriteULongNoFence (&settings.values[i], loaded[i]);
}

void saveSettings (const DriverSettings& settings)
{
    PAGED_CODE();
    HANDLE key = nullptr;
    if (! NT_SUCCESS (openServiceKey (KEY_WRITE, &key)))
        return;

    // Write failures are ignored, and a failed open skips the whole save.
    for (int i = 0; i < settingCount; ++i)
        if (! isWrittenAtOnce (i))
            writeDword (key, i, ReadULongNoFence (&settings.values[i]));
    ZwClose (key);
}

void writeSetting (int index, ULONG value)
{
    PAGED_CODE();
    HANDLE key = nullptr;
    if (! NT_SUCCESS (openServiceKey (KEY_WRITE, &key)))
        return;
    writeDword (key, index, value);
    ZwClose (key);
}

} // namespace veldrv
