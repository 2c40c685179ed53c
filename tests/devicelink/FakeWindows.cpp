/*
 * Replaces the Windows calls used by discovery and the control device with functions that read and
 * write one scripted FakeWindows world. Device information sets are heap FakeSet objects listing
 * indices into the world's devices, and interfaces are identified by a token in
 * SP_DEVICE_INTERFACE_DATA::Reserved that the detail call turns back into a path. Every set,
 * LocalAlloc block and file handle raises a live counter when created and lowers it when released,
 * so a test can check that all were freed. Failures go through fail, which stores the error that
 * GetLastError then reports.
 */
#include "FakeWindows.h"

#include <setupapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace vel::testing
{

namespace
{
// Created on first use by fakeWindows and replaced by resetFakeWindows; lastError is one
// process-wide value shared by fail, SetLastError and GetLastError, not kept per thread.
FakeWindows* current = nullptr;
DWORD lastError = 0;

// A device information set: indices into the world's device list.
struct FakeSet
{
    std::vector<std::size_t> members;
};

// Identifies an interface in SP_DEVICE_INTERFACE_DATA::Reserved.
ULONG_PTR interfaceToken (std::size_t device, std::size_t index)
{
    // The device index sits above bit 16 and the interface index in the low 16 bits, plus one so
    // every token is nonzero: device 2, interface 1 gives (0x20000 | 1) + 1 = 0x20002.
    return (ULONG_PTR) ((device << 16) | index) + 1;
}

const std::wstring& interfacePath (ULONG_PTR token)
{
    // Undoes interfaceToken: 0x20002 - 1 = 0x20001 selects device 2, interface path 1.
    const auto value = token - 1;
    return fakeWindows().devices[value >> 16].interfacePaths[value & 0xFFFF];
}

bool equalIgnoringCase (const std::wstring& a, const std::wstring& b)
{
    // Compares code unit by code unit after towlower, so strings of different length never match.
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::towlower ((wint_t) a[i]) != std::towlower ((wint_t) b[i]))
            return false;
    return true;
}

BOOL fail (DWORD error)
{
    // Stores the error and returns FALSE so callers can fail in one step with return fail (code).
    lastError = error;
    return FALSE;
}
} // namespace

FakeWindows& fakeWindows()
{
    // Created lazily so code that runs before any reset still finds a world.
    if (current == nullptr)
        current = new FakeWindows();
    return *current;
}

void resetFakeWindows()
{
    // Every counter and recorded call starts over; references taken from fakeWindows() earlier
    // point at the deleted world.
    delete current;
    current = new FakeWindows();
    lastError = 0;
}

} // namespace vel::testing

using vel::testing::fakeWindows;

//==============================================================================
DWORD GetLastError()
{
    return vel::testing::lastError;
}

void SetLastError (DWORD error)
{
    vel::testing::lastError = error;
}

HLOCAL LocalAlloc (UINT flags, SIZE_T bytes)
{
    // Counted for every call; LocalFree decrements only for non-null memory.
    ++fakeWindows().liveAllocations;
    return (flags & LMEM_ZEROINIT) != 0 ? std::calloc (1, bytes) : std::malloc (bytes);
}

HLOCAL LocalFree (HLOCAL memory)
{
    if (memory != nullptr)
        --fakeWindows().liveAllocations;
    std::free (memory);
    return nullptr;
}

int CompareStringW (LCID, DWORD flags, LPCWSTR a, int lengthA, LPCWSTR b, int lengthB)
{
    // A negative length means the string is null-terminated; the locale is ignored.
    const std::wstring first = lengthA < 0 ? std::wstring (a) : std::wstring (a, (std::size_t) lengthA);
    const std::wstring second = lengthB < 0 ? std::wstring (b) : std::wstring (b, (std::size_t) lengthB);
    const bool equal =
        (flags & NORM_IGNORECASE) != 0 ? vel::testing::equalIgnoringCase (first, second) : first == second;
    return equal ? CSTR_EQUAL : (first < second ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

//==============================================================================
HDEVINFO SetupDiGetClassDevsW (const GUID* classGuid, PCWSTR enumerator, HWND, DWORD flags)
{
    auto& world = fakeWindows();
    // Recorded before any check, so calls that fail are logged too.
    world.classDevsCalls.push_back ({enumerator != nullptr ? enumerator : L"", flags});

    // Only KSCATEGORY_AUDIO interface queries yield a set; anything else returns
    // INVALID_HANDLE_VALUE without setting lastError.
    if (world.classDevsFails || classGuid == nullptr || !(*classGuid == KSCATEGORY_AUDIO) ||
        (flags & DIGCF_DEVICEINTERFACE) == 0)
        return INVALID_HANDLE_VALUE;

    auto* set = new vel::testing::FakeSet();
    for (std::size_t i = 0; i < world.devices.size(); ++i)
    {
        const auto& device = world.devices[i];
        if ((flags & DIGCF_PRESENT) != 0 && !device.present)
            continue;
        // With an enumerator, only devices whose whole instance ID matches it, ignoring case, join
        // the set.
        if (enumerator != nullptr && !vel::testing::equalIgnoringCase (device.instanceId, enumerator))
            continue;
        set->members.push_back (i);
    }

    // Balanced by SetupDiDestroyDeviceInfoList; a set never destroyed leaves liveSets above zero.
    ++world.liveSets;
    return set;
}

BOOL SetupDiDestroyDeviceInfoList (HDEVINFO set)
{
    if (set == nullptr || set == INVALID_HANDLE_VALUE)
        return vel::testing::fail (ERROR_INVALID_HANDLE);
    delete static_cast<vel::testing::FakeSet*> (set);
    --fakeWindows().liveSets;
    return TRUE;
}

BOOL SetupDiEnumDeviceInfo (HDEVINFO set, DWORD index, PSP_DEVINFO_DATA data)
{
    // cbSize is recorded for the test to inspect but not checked here.
    fakeWindows().devInfoSizes.push_back (data->cbSize);
    const auto& members = static_cast<vel::testing::FakeSet*> (set)->members;
    if (index >= members.size())
        return vel::testing::fail (ERROR_NO_MORE_ITEMS);
    // DevInst holds the device's index in world.devices, not its position in the set, so the
    // property and instance-ID calls look the device up directly.
    data->DevInst = (DWORD) members[index];
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyW (HDEVINFO, PSP_DEVINFO_DATA data, DWORD property, PDWORD type, PBYTE buffer,
                                        DWORD size, PDWORD required)
{
    const auto& device = fakeWindows().devices[data->DevInst];
    // Only SPDRP_SERVICE of a device with a service is readable; an empty optional models an
    // unreadable property.
    if (property != SPDRP_SERVICE || !device.service)
        return vel::testing::fail (ERROR_INVALID_DATA);

    // Size in bytes with the terminator: a six-character service needs (6 + 1) * 2 = 14.
    const DWORD bytes = (DWORD) ((device.service->size() + 1) * sizeof (WCHAR));
    // The size and type are filled in even when the buffer is too small, so a first call with no
    // buffer reports what to allocate.
    if (required != nullptr)
        *required = bytes;
    if (type != nullptr)
        *type = REG_SZ;
    if (buffer == nullptr || size < bytes)
        return vel::testing::fail (ERROR_INSUFFICIENT_BUFFER);

    std::memcpy (buffer, device.service->c_str(), bytes);
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdW (HDEVINFO, PSP_DEVINFO_DATA data, PWSTR buffer, DWORD size, PDWORD required)
{
    const auto& id = fakeWindows().devices[data->DevInst].instanceId;
    // Unlike the registry call, sizes here count WCHAR units, terminator included.
    const DWORD units = (DWORD) id.size() + 1;
    if (required != nullptr)
        *required = units;
    if (buffer == nullptr || size < units)
        return vel::testing::fail (ERROR_INSUFFICIENT_BUFFER);

    std::wmemcpy (buffer, id.c_str(), units);
    return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces (HDEVINFO set, PSP_DEVINFO_DATA, const GUID* guid, DWORD index,
                                  PSP_DEVICE_INTERFACE_DATA data)
{
    if (guid == nullptr || !(*guid == KSCATEGORY_AUDIO) || data->cbSize != sizeof (SP_DEVICE_INTERFACE_DATA))
        return vel::testing::fail (ERROR_INVALID_PARAMETER);

    // Interfaces are numbered across all members in set order: with two paths on the first member
    // and one on the second, index 2 is the second member's only interface.
    DWORD seen = 0;
    for (auto member : static_cast<vel::testing::FakeSet*> (set)->members)
        for (std::size_t i = 0; i < fakeWindows().devices[member].interfacePaths.size(); ++i)
            if (seen++ == index)
            {
                data->InterfaceClassGuid = KSCATEGORY_AUDIO;
                data->Reserved = vel::testing::interfaceToken (member, i);
                return TRUE;
            }

    return vel::testing::fail (ERROR_NO_MORE_ITEMS);
}

BOOL SetupDiGetDeviceInterfaceDetailW (HDEVINFO, PSP_DEVICE_INTERFACE_DATA data,
                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_W detail, DWORD size, PDWORD required,
                                       PSP_DEVINFO_DATA)
{
    const auto& path = vel::testing::interfacePath (data->Reserved);
    // The fixed header up to DevicePath plus the path and its terminator.
    const DWORD bytes =
        (DWORD) (offsetof (SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath) + (path.size() + 1) * sizeof (WCHAR));
    if (required != nullptr)
        *required = bytes;
    if (detail == nullptr || size < bytes)
        return vel::testing::fail (ERROR_INSUFFICIENT_BUFFER);

    // cbSize is read and recorded only once the buffer is big enough, so a size query with no
    // buffer adds nothing to detailSizes.
    fakeWindows().detailSizes.push_back (detail->cbSize);
    // Only cbSize 6 or 8 is accepted; any other value fails with ERROR_INVALID_USER_BUFFER.
    if (detail->cbSize != 6 && detail->cbSize != 8)
        return vel::testing::fail (ERROR_INVALID_USER_BUFFER);

    std::wmemcpy (detail->DevicePath, path.c_str(), path.size() + 1);
    return TRUE;
}

//==============================================================================
HANDLE CreateFileW (LPCWSTR path, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE)
{
    auto& world = fakeWindows();
    // Every path is recorded, including opens that fail.
    world.openedPaths.push_back (path);
    if (world.createFileFails)
    {
        SetLastError (ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }

    ++world.liveHandles;
    // The handle is a fresh heap int, freed again by CloseHandle.
    return new int (world.liveHandles);
}

BOOL CloseHandle (HANDLE handle)
{
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE)
        return vel::testing::fail (ERROR_INVALID_HANDLE);
    delete static_cast<int*> (handle);
    --fakeWindows().liveHandles;
    return TRUE;
}

BOOL DeviceIoControl (HANDLE, DWORD code, LPVOID input, DWORD inputSize, LPVOID output, DWORD outputSize,
                      LPDWORD bytesReturned, LPOVERLAPPED)
{
    auto& world = fakeWindows();
    const auto* bytes = static_cast<const BYTE*> (input);
    // Copies the input but only notes the output size and pointer; the output buffer is never
    // written and bytesReturned is set to zero, so replies stay as the caller left them.
    world.requests.push_back ({code, std::vector<BYTE> (bytes, bytes + inputSize), outputSize, output});
    if (bytesReturned != nullptr)
        *bytesReturned = 0;
    // The overlapped argument is ignored and the call completes at once, failing with
    // ERROR_GEN_FAILURE while ioFails is set.
    return world.ioFails ? vel::testing::fail (ERROR_GEN_FAILURE) : TRUE;
}
