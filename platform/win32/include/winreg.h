// The user's registry as far as the system uses it: the Run key, whose values start programs at
// log-on. On the desktops this system runs on, what starts a program at log-on is an XDG autostart
// entry, so each value of HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run is kept
// as "<value name>.desktop" in the user's autostart folder ($XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart), whose Exec line runs the value's command line. A process that works with a
// system folder other than the default passes it on to the program it registers. Other keys do not
// exist here (ERROR_FILE_NOT_FOUND).
#pragma once

#include "windows.h"

using HKEY = struct HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CURRENT_USER ((HKEY) (ULONG_PTR) 0x80000001u)

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_READ 0x00020019u
#define KEY_WRITE 0x00020006u

#define REG_SZ 1u
#define REG_EXPAND_SZ 2u

LSTATUS RegOpenKeyExW (HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCloseKey (HKEY hKey);
// Only text values (REG_SZ, REG_EXPAND_SZ) can be kept in the Run key here.
LSTATUS RegSetValueExW (HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);
LSTATUS RegQueryValueExW (HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                          LPDWORD lpcbData);
LSTATUS RegDeleteValueW (HKEY hKey, LPCWSTR lpValueName);
