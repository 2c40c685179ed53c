// Basic Windows types shared by the kernel stand-in and the user-mode stand-in.
// Both sides of the private channel are written against these names, so the driver and the
// control panel read as their Windows originals would. WCHAR is wchar_t: literals stay L"...".
#pragma once

#include <cstddef>
#include <cstdint>
#include <cwchar>

using VOID = void;
using PVOID = void*;
using LPVOID = void*;
using LPCVOID = const void*;
using CHAR = char;
using PCHAR = char*;
using UCHAR = std::uint8_t;
using PUCHAR = UCHAR*;
using BYTE = std::uint8_t;
using LPBYTE = BYTE*;
using PBYTE = BYTE*;
using USHORT = std::uint16_t;
using PUSHORT = USHORT*;
using WORD = std::uint16_t;
using SHORT = std::int16_t;
using ULONG = std::uint32_t;
using PULONG = ULONG*;
using LONG = std::int32_t;
using PLONG = LONG*;
using DWORD = std::uint32_t;
using LPDWORD = DWORD*;
using PDWORD = DWORD*;
using INT = int;
using UINT = unsigned int;
using LONG64 = std::int64_t;
using ULONG64 = std::uint64_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using ULONG_PTR = std::uintptr_t;
using PULONG_PTR = ULONG_PTR*;
using LONG_PTR = std::intptr_t;
using DWORD_PTR = std::uintptr_t;
using SIZE_T = std::size_t;
using PSIZE_T = SIZE_T*;
using WCHAR = wchar_t;
using PWCHAR = WCHAR*;
using PWSTR = WCHAR*;
using LPWSTR = WCHAR*;
using PCWSTR = const WCHAR*;
using LPCWSTR = const WCHAR*;
using PSTR = char*;
using PCSTR = const char*;
using LPCSTR = const char*;
using BOOLEAN = std::uint8_t;
using PBOOLEAN = BOOLEAN*;
using BOOL = int;
using PBOOL = BOOL*;
using HANDLE = void*;
using PHANDLE = HANDLE*;
using NTSTATUS = LONG;

#ifndef TRUE
// Defined only when absent, so a header that defined them earlier keeps its own definitions.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// u.LowPart overlays the first four bytes of QuadPart, which hold its low half on a little-endian
// machine: QuadPart 0x100000002 reads there as LowPart 2, HighPart 1.
union LARGE_INTEGER
{
    struct
    {
        ULONG LowPart;
        LONG HighPart;
    } u;
    LONGLONG QuadPart;
};
using PLARGE_INTEGER = LARGE_INTEGER*;

// Fields of 4, 2, 2 and 8 bytes, each naturally aligned, so the struct is 16 bytes with no
// padding.
struct GUID
{
    ULONG Data1;
    USHORT Data2;
    USHORT Data3;
    UCHAR Data4[8];
};
using LPGUID = GUID*;
using LPCGUID = const GUID*;
using REFGUID = const GUID&;

// Compares member by member, so the result does not depend on how the bytes are laid out.
inline bool operator== (const GUID& a, const GUID& b) noexcept
{
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3)
        return false;
    for (int i = 0; i < 8; ++i)
        if (a.Data4[i] != b.Data4[i])
            return false;
    return true;
}

// Same test under its Windows name.
inline bool IsEqualGUID (const GUID& a, const GUID& b) noexcept { return a == b; }

// The audio device interface class that the headset's filters are published under.
inline constexpr GUID KSCATEGORY_AUDIO = { 0x6994AD04, 0x93EF, 0x11D0, { 0xA3, 0xCC, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } };
// Render and capture differ only in Data1; the engine chooses between them by stream direction.
inline constexpr GUID KSCATEGORY_RENDER = { 0x65E8773E, 0x8F56, 0x11D0, { 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } };
inline constexpr GUID KSCATEGORY_CAPTURE = { 0x65E8773D, 0x8F56, 0x11D0, { 0xA3, 0xB9, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96 } };

// Packs the fields as device type in bits 16 and up, access at 14, function at 2 and method in the
// low two bits: CTL_CODE(FILE_DEVICE_KS, 3, METHOD_NEITHER, FILE_ANY_ACCESS) is 0x2F0000 | 0xC | 3
// = 0x2F000F.
#define CTL_CODE(DeviceType, Function, Method, Access) \
    (((ULONG) (DeviceType) << 16) | ((ULONG) (Access) << 14) | ((ULONG) (Function) << 2) | (ULONG) (Method))
// Method values fit the two low bits of the code, 0 to 3.
#define METHOD_BUFFERED 0
#define METHOD_IN_DIRECT 1
#define METHOD_OUT_DIRECT 2
#define METHOD_NEITHER 3
#define FILE_ANY_ACCESS 0
// Device types go in the top field of CTL_CODE.
#define FILE_DEVICE_UNKNOWN 0x00000022
#define FILE_DEVICE_KS 0x0000002F
