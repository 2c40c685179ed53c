// What programs built on the Windows stand-in need beyond the Windows API itself.
#pragma once

#include "windows.h"

// Chooses the system folder whose host the Windows functions talk to (a tool's --system-dir).
// Without a call, the folder is resolved at first use: VEL_SYSTEM_DIR, $XDG_RUNTIME_DIR/veltaro,
// /tmp/veltaro-<uid>. Handles already open stay with the host they were opened on.
void VelSetSystemFolder (const char* path);

// The Win32 error code that a request's final status reaches the caller as (what Windows'
// RtlNtStatusToDosError does, for the statuses this system produces).
DWORD VelNtStatusToDosError (NTSTATUS status);

// Shows a message box for MessageBoxW; the application installs one that opens a window. Without
// one, the text goes to stderr and the box counts as confirmed with IDOK.
using VelMessageBoxHandler = int (*) (LPCWSTR text, LPCWSTR caption, UINT type);
void VelSetMessageBoxHandler (VelMessageBoxHandler handler);
