// Known folders: where a user's programs keep their settings. Here the roaming application-data
// folder is the folder this system keeps per-user settings in ($XDG_CONFIG_HOME, else ~/.config)
// and the local one its per-user data ($XDG_DATA_HOME, else ~/.local/share).
#pragma once

#include "objbase.h"

using KNOWNFOLDERID = GUID;
using REFKNOWNFOLDERID = const KNOWNFOLDERID&;

inline constexpr KNOWNFOLDERID FOLDERID_RoamingAppData = {
    0x3EB685DB, 0x65F9, 0x4CF6, {0xA0, 0x3A, 0xE3, 0xEF, 0x65, 0x72, 0x9F, 0x3D}};
inline constexpr KNOWNFOLDERID FOLDERID_LocalAppData = {
    0xF1B32785, 0x6FBA, 0x4FCF, {0x9D, 0x55, 0x7B, 0x8E, 0x7F, 0x15, 0x70, 0x91}};

#define KF_FLAG_DEFAULT 0x00000000u
#define KF_FLAG_CREATE 0x00008000u

// The folder's full path in *ppszPath, to be freed with CoTaskMemFree (also on failure, when it
// is null). E_INVALIDARG for a folder not listed above; KF_FLAG_CREATE makes the folder when it
// is missing. The token must be null (the current user).
HRESULT SHGetKnownFolderPath (REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken, PWSTR* ppszPath);
