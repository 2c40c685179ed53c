// SetupAPI: enumeration of the device interfaces the host has published.
#pragma once

#include "windows.h"

using HDEVINFO = void*;
using HWND = void*;

// These are bits combined with |; DIGCF_PRESENT | DIGCF_DEVICEINTERFACE gives 0x12.
#define DIGCF_DEFAULT 0x00000001u
#define DIGCF_PRESENT 0x00000002u
#define DIGCF_ALLCLASSES 0x00000004u
#define DIGCF_PROFILE 0x00000008u
#define DIGCF_DEVICEINTERFACE 0x00000010u

// Values for the Property argument of SetupDiGetDeviceRegistryPropertyW.
#define SPDRP_DEVICEDESC 0x00000000u
#define SPDRP_HARDWAREID 0x00000001u
#define SPDRP_SERVICE 0x00000004u
#define SPDRP_FRIENDLYNAME 0x0000000Cu

// SP_DEVICE_INTERFACE_DATA::Flags
#define SPINT_ACTIVE 0x00000001u

// Reported through PropertyRegDataType. winreg.h defines REG_SZ with the same text, and an
// identical macro redefinition is allowed.
#define REG_SZ 1u
#define REG_MULTI_SZ 7u

struct SP_DEVINFO_DATA
{
    DWORD cbSize; // 28 on Windows x86 and x64 alike once packed; callers set sizeof
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};
using PSP_DEVINFO_DATA = SP_DEVINFO_DATA*;

struct SP_DEVICE_INTERFACE_DATA
{
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
};
using PSP_DEVICE_INTERFACE_DATA = SP_DEVICE_INTERFACE_DATA*;

struct SP_DEVICE_INTERFACE_DETAIL_DATA_W
{
    DWORD cbSize; // Windows callers set 6 (x86) or 8 (x64); any of these is accepted here
    // Declared with one element; the path continues past the struct into the caller's buffer,
    // whose length DeviceInterfaceDetailDataSize gives.
    WCHAR DevicePath[1];
};
using PSP_DEVICE_INTERFACE_DETAIL_DATA_W = SP_DEVICE_INTERFACE_DETAIL_DATA_W*;

// The returned set is released with SetupDiDestroyDeviceInfoList.
HDEVINFO SetupDiGetClassDevsW (const GUID* ClassGuid, PCWSTR Enumerator, HWND hwndParent, DWORD Flags);
BOOL SetupDiDestroyDeviceInfoList (HDEVINFO DeviceInfoSet);
// Callers count MemberIndex up from 0 until the call returns FALSE with ERROR_NO_MORE_ITEMS.
BOOL SetupDiEnumDeviceInfo (HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
BOOL SetupDiGetDeviceRegistryPropertyW (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                        PDWORD PropertyRegDataType, PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                        PDWORD RequiredSize);
BOOL SetupDiGetDeviceInstanceIdW (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, PWSTR DeviceInstanceId,
                                  DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
BOOL SetupDiEnumDeviceInterfaces (HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, const GUID* InterfaceClassGuid,
                                  DWORD MemberIndex, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
// RequiredSize reports how many bytes the detail record needs, so a caller can size the buffer
// before the real call.
BOOL SetupDiGetDeviceInterfaceDetailW (HDEVINFO DeviceInfoSet, PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                       PSP_DEVICE_INTERFACE_DETAIL_DATA_W DeviceInterfaceDetailData,
                                       DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize, PSP_DEVINFO_DATA DeviceInfoData);
