// Named objects of the user's session (mutexes, mailslots): each is a file in one folder that only
// this user can reach.
#pragma once

#include "KernelObject.h"

#include <filesystem>
#include <string>

namespace vel::win32
{

// The file for a name (UTF-8, prefix already taken off) with this ending; empty with a Win32
// error in error when the name cannot be one or the folder cannot be had.
std::filesystem::path sessionObjectPath (const std::wstring& name, const char* ending, DWORD& error);

// \\.\mailslot\NAME: true with NAME in name.
bool isMailslotPath (const std::wstring& path, std::wstring& name);

// CreateFileW's way into a mailslot.
HANDLE openMailslotClient (const std::wstring& name, DWORD desiredAccess);

} // namespace vel::win32
