// Zw registry calls over the hive file. A key handle remembers the key's path; every call goes to
// the hive, which reads and writes its file under a lock, so a key never goes stale. A Hive object
// keeps the outcome of its last call and so serves one thread at a time: each call here has one of
// its own for the machine's hive file, and the file lock keeps concurrent callers apart.
#include "../Hive.h"
#include "../include/vel/KernelHost.h"
#include "ObjectManager.h"

#include <atomic>
#include <cstddef>
#include <cstring>
#include <optional>

namespace
{
// Set by setRegistryHive. While it is null, hiveForCall returns nothing and the Zw calls here
// fail.
std::atomic<vel::kernel::Hive*> currentHive { nullptr };

// A key object holds only the canonical path, and the hive is consulted on every call.
struct KeyObject
{
    std::wstring path;
};

// Length is in bytes and the buffer need not end in a null, so the character count is Length /
// sizeof (WCHAR).
std::wstring fromUnicodeString (PCUNICODE_STRING s)
{
    if (s == nullptr || s->Buffer == nullptr)
        return {};
    return std::wstring (s->Buffer, s->Length / sizeof (WCHAR));
}

KeyObject* referenceKey (HANDLE handle)
{
    // The type check turns a handle to a thread or event into nullptr. A key returned here carries
    // a reference that the caller must drop.
    return static_cast<KeyObject*> (vel::kernel::referenceHandle (handle, vel::kernel::keyObjectType));
}

// The path behind a key handle; false for a handle that is not an open key.
bool pathOfKey (HANDLE handle, std::wstring& path)
{
    auto* key = referenceKey (handle);
    if (key == nullptr)
        return false;
    // The path is copied so that the reference can be dropped at once.
    path = key->path;
    ObDereferenceObject (key);
    return true;
}

NTSTATUS keyPathFromAttributes (POBJECT_ATTRIBUTES attributes, std::wstring& path)
{
    if (attributes == nullptr || attributes->ObjectName == nullptr)
        return STATUS_INVALID_PARAMETER;

    auto name = fromUnicodeString (attributes->ObjectName);
    if (attributes->RootDirectory != nullptr)
    {
        auto* root = referenceKey (attributes->RootDirectory);
        if (root == nullptr)
            return STATUS_INVALID_HANDLE;
        // A name relative to RootDirectory is joined to the root key's path before it is made
        // canonical; e.g. root HKLM\Software and name Vendor give HKLM\Software\Vendor.
        name = root->path + L"\\" + name;
        ObDereferenceObject (root);
    }

    auto canonical = vel::kernel::Hive::canonicalKeyPath (name);
    if (! canonical)
        return STATUS_OBJECT_NAME_INVALID;
    path = *canonical;
    return STATUS_SUCCESS;
}

std::optional<vel::kernel::Hive> hiveForCall()
{
    auto* machineHive = currentHive.load();
    if (machineHive == nullptr)
        return std::nullopt;
    return vel::kernel::Hive (machineHive->file());
}

HANDLE newKeyHandle (const std::wstring& path)
{
    // The object starts with one reference and insertHandle adds a second, so after the
    // dereference below the handle holds the only one and ZwClose frees the key.
    auto* key = vel::kernel::createObject<KeyObject> (vel::kernel::keyObjectType, KeyObject { path });
    auto handle = vel::kernel::insertHandle (key);
    ObDereferenceObject (key); // the handle keeps it
    return handle;
}
} // namespace

namespace vel::kernel
{
void setRegistryHive (Hive* hive) { currentHive = hive; }
Hive* registryHive() { return currentHive; }
} // namespace vel::kernel

NTSTATUS ZwOpenKey (PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes)
{
    auto hive = hiveForCall();
    // A missing hive or a null output pointer is reported as not found rather than as an invalid
    // parameter.
    if (! hive || KeyHandle == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;

    std::wstring path;
    if (auto status = keyPathFromAttributes (ObjectAttributes, path); ! NT_SUCCESS (status))
        return status;
    // Opening never creates a key: a key absent from the hive fails here, unlike in ZwCreateKey.
    if (! hive->keyExists (path))
        return STATUS_OBJECT_NAME_NOT_FOUND;

    *KeyHandle = newKeyHandle (path);
    return STATUS_SUCCESS;
}

NTSTATUS ZwCreateKey (PHANDLE KeyHandle, ACCESS_MASK, POBJECT_ATTRIBUTES ObjectAttributes, ULONG, PUNICODE_STRING, ULONG,
                      PULONG Disposition)
{
    auto hive = hiveForCall();
    if (! hive || KeyHandle == nullptr)
        return STATUS_OBJECT_NAME_NOT_FOUND;

    std::wstring path;
    if (auto status = keyPathFromAttributes (ObjectAttributes, path); ! NT_SUCCESS (status))
        return status;

    const bool existed = hive->keyExists (path);
    // An existing key is only opened, and a create that fails is reported as access denied.
    if (! existed && ! hive->createKey (path))
        return STATUS_ACCESS_DENIED;

    if (Disposition != nullptr)
        *Disposition = existed ? REG_OPENED_EXISTING_KEY : REG_CREATED_NEW_KEY;
    *KeyHandle = newKeyHandle (path);
    return STATUS_SUCCESS;
}

NTSTATUS ZwQueryValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName, KEY_VALUE_INFORMATION_CLASS KeyValueInformationClass,
                          PVOID KeyValueInformation, ULONG Length, PULONG ResultLength)
{
    // Only KeyValuePartialInformation is supported.
    if (KeyValueInformationClass != KeyValuePartialInformation || ResultLength == nullptr)
        return STATUS_INVALID_PARAMETER;

    std::wstring path;
    if (! pathOfKey (KeyHandle, path))
        return STATUS_INVALID_HANDLE;

    auto hive = hiveForCall();
    auto value = hive ? hive->getValue (path, fromUnicodeString (ValueName)) : std::nullopt;
    if (! value)
        return STATUS_OBJECT_NAME_NOT_FOUND;

    const auto header = (ULONG) offsetof (KEY_VALUE_PARTIAL_INFORMATION, Data);
    // needed is the fixed part up to Data plus the value's bytes. It is reported even when the
    // buffer turns out to be too small.
    const auto needed = header + (ULONG) value->data.size();
    *ResultLength = needed;

    if (KeyValueInformation == nullptr || Length < header)
        return STATUS_BUFFER_TOO_SMALL;

    auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION> (KeyValueInformation);
    info->TitleIndex = 0;
    info->Type = value->type;
    info->DataLength = (ULONG) value->data.size();
    // With a buffer shorter than needed, as much data as fits is copied and DataLength still gives
    // the full size; e.g. a 10-byte value with room for 4 data bytes copies 4 and returns
    // STATUS_BUFFER_OVERFLOW.
    if (Length < needed)
    {
        std::memcpy (info->Data, value->data.data(), Length - header);
        return STATUS_BUFFER_OVERFLOW;
    }
    if (! value->data.empty())
        std::memcpy (info->Data, value->data.data(), value->data.size());
    return STATUS_SUCCESS;
}

NTSTATUS ZwSetValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName, ULONG, ULONG Type, PVOID Data, ULONG DataSize)
{
    std::wstring path;
    if (! pathOfKey (KeyHandle, path))
        return STATUS_INVALID_HANDLE;

    auto hive = hiveForCall();
    if (! hive)
        return STATUS_ACCESS_DENIED;

    vel::kernel::HiveValue value;
    value.name = fromUnicodeString (ValueName);
    value.type = Type;
    // With DataSize 0 the value is stored with empty data and Data is not read.
    if (DataSize > 0)
    {
        if (Data == nullptr)
            return STATUS_INVALID_PARAMETER;
        const auto* bytes = static_cast<const std::uint8_t*> (Data);
        value.data.assign (bytes, bytes + DataSize);
    }
    return hive->setValue (path, value) ? STATUS_SUCCESS : STATUS_ACCESS_DENIED;
}

NTSTATUS ZwDeleteValueKey (HANDLE KeyHandle, PUNICODE_STRING ValueName)
{
    std::wstring path;
    if (! pathOfKey (KeyHandle, path))
        return STATUS_INVALID_HANDLE;

    auto hive = hiveForCall();
    // A missing hive and a missing value both report not found.
    return hive && hive->deleteValue (path, fromUnicodeString (ValueName)) ? STATUS_SUCCESS
                                                                                       : STATUS_OBJECT_NAME_NOT_FOUND;
}

namespace
{
// The key's full name as the kernel spells it: \REGISTRY\MACHINE\... or \REGISTRY\USER\...
std::wstring fullKeyName (const std::wstring& path)
{
    // For example, HKLM\Software\X becomes \REGISTRY\MACHINE\Software\X. Any root other than the
    // three machine spellings is placed under \REGISTRY\USER, with the rest of the path kept.
    const auto slash = path.find (L'\\');
    const auto root = path.substr (0, slash);
    const bool machine = root == L"HKLM" || root == L"hklm" || root == L"HKEY_LOCAL_MACHINE";
    const auto rest = slash == std::wstring::npos ? std::wstring() : path.substr (slash);
    return (machine ? L"\\REGISTRY\\MACHINE" : L"\\REGISTRY\\USER") + rest;
}

// Writes a variable-length name after a fixed part of header bytes. ResultLength is always the
// full size, and a buffer shorter than the fixed part gets nothing. A buffer shorter than the
// whole gets a truncated name and the full NameLength; e.g. a 4-byte fixed part and a 6-character
// name need 16 bytes, and Length 10 copies 6 bytes with STATUS_BUFFER_OVERFLOW.
NTSTATUS copyName (const std::wstring& name, ULONG header, ULONG* nameLength, WCHAR* target, ULONG Length,
                   PULONG ResultLength)
{
    const auto nameBytes = (ULONG) (name.size() * sizeof (WCHAR));
    *ResultLength = header + nameBytes;
    if (Length < header)
        return STATUS_BUFFER_TOO_SMALL;
    *nameLength = nameBytes;
    if (Length < header + nameBytes)
    {
        std::memcpy (target, name.data(), Length - header);
        return STATUS_BUFFER_OVERFLOW;
    }
    std::memcpy (target, name.data(), nameBytes);
    return STATUS_SUCCESS;
}
} // namespace

NTSTATUS ZwQueryKey (HANDLE KeyHandle, KEY_INFORMATION_CLASS KeyInformationClass, PVOID KeyInformation, ULONG Length,
                     PULONG ResultLength)
{
    // Only basic and name information are answered.
    if ((KeyInformationClass != KeyBasicInformation && KeyInformationClass != KeyNameInformation) ||
        ResultLength == nullptr)
        return STATUS_INVALID_PARAMETER;

    std::wstring path;
    if (! pathOfKey (KeyHandle, path))
        return STATUS_INVALID_HANDLE;

    if (KeyInformationClass == KeyNameInformation)
    {
        auto* info = static_cast<PKEY_NAME_INFORMATION> (KeyInformation);
        // A null buffer is treated as zero length, so copyName reports STATUS_BUFFER_TOO_SMALL
        // together with the needed size.
        if (KeyInformation == nullptr)
            Length = 0;
        ULONG ignored = 0;
        return copyName (fullKeyName (path), (ULONG) offsetof (KEY_NAME_INFORMATION, Name),
                         info != nullptr ? &info->NameLength : &ignored, info != nullptr ? info->Name : nullptr, Length,
                         ResultLength);
    }

    auto hive = hiveForCall();
    // Without a hive the key's name is empty, so only the fixed part is reported.
    const auto name = hive ? hive->keyName (path) : std::wstring();
    auto* info = static_cast<PKEY_BASIC_INFORMATION> (KeyInformation);
    if (KeyInformation == nullptr)
        Length = 0;
    // The fixed fields are written only when the buffer holds the whole fixed part, and
    // LastWriteTime is always reported as 0.
    if (info != nullptr && Length >= (ULONG) offsetof (KEY_BASIC_INFORMATION, Name))
    {
        info->LastWriteTime.QuadPart = 0;
        info->TitleIndex = 0;
    }
    ULONG ignored = 0;
    return copyName (name, (ULONG) offsetof (KEY_BASIC_INFORMATION, Name),
                     info != nullptr ? &info->NameLength : &ignored, info != nullptr ? info->Name : nullptr, Length,
                     ResultLength);
}
