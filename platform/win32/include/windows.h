// User-mode Windows API, the subset the control panel and the tools call. Implemented over the
// host's handle sockets (see platform/win32/src); callers see documented Windows behaviour.
#pragma once

#include "../../common/wintypes.h"

using LPOVERLAPPED_COMPLETION_ROUTINE = void*;

struct OVERLAPPED
{
    ULONG_PTR Internal;     // the request's final status while and after it completes
    ULONG_PTR InternalHigh; // bytes transferred
    union
    {
        struct
        {
            DWORD Offset;
            DWORD OffsetHigh;
        } s;
        PVOID Pointer;
    } u;
    HANDLE hEvent;
};
using LPOVERLAPPED = OVERLAPPED*;

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

#define INVALID_HANDLE_VALUE ((HANDLE) (LONG_PTR) -1)

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define OPEN_EXISTING 3u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_FLAG_OVERLAPPED 0x40000000u

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

#define ERROR_SUCCESS 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_BAD_COMMAND 22u
#define ERROR_GEN_FAILURE 31u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_SEM_TIMEOUT 121u
#define ERROR_INVALID_NAME 123u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_MORE_DATA 234u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_INCOMPLETE 996u
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_NOT_FOUND 1168u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NO_SYSTEM_RESOURCES 1450u
#define ERROR_TIMEOUT 1460u
#define ERROR_INVALID_DATA 13u
#define ERROR_INVALID_USER_BUFFER 1784u

// Files and device I/O ---------------------------------------------------------------------------
HANDLE CreateFileW (LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                    LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                    HANDLE hTemplateFile);
BOOL CloseHandle (HANDLE hObject);
BOOL DeviceIoControl (HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                      DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped);
BOOL CancelIoEx (HANDLE hFile, LPOVERLAPPED lpOverlapped);
BOOL GetOverlappedResult (HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait);

// Named objects and mailslots ---------------------------------------------------------------------
// Names live in the user's session (here the user's runtime folder, $XDG_RUNTIME_DIR, else a
// folder of the user's own in /tmp); the prefixes Local\ and Global\ of a mutex's name both
// name that session. A named mutex exists while the handle of the process that created it is
// open: CreateMutexW of a name that exists gives a handle with ERROR_ALREADY_EXISTS. Only creation
// is offered (no waiting on or releasing the mutex).
HANDLE CreateMutexW (LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);

// A mailslot (\\.\mailslot\NAME) takes whole messages from any process of the session:
// its server reads them one by one with ReadFile, waiting at most lReadTimeout ms
// (MAILSLOT_WAIT_FOREVER: no limit; ERROR_SEM_TIMEOUT when none came); a client opens it with
// CreateFileW (GENERIC_WRITE, OPEN_EXISTING; ERROR_FILE_NOT_FOUND when no server has it) and sends
// each message with one WriteFile.
#define MAILSLOT_WAIT_FOREVER 0xFFFFFFFFu
HANDLE CreateMailslotW (LPCWSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout,
                        LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL ReadFile (HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
               LPOVERLAPPED lpOverlapped);
BOOL WriteFile (HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                LPOVERLAPPED lpOverlapped);

// Events and waiting -----------------------------------------------------------------------------
HANDLE CreateEventW (LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent (HANDLE hEvent);
BOOL ResetEvent (HANDLE hEvent);
DWORD WaitForSingleObject (HANDLE hHandle, DWORD dwMilliseconds);

DWORD WaitForMultipleObjects (DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);
#define MAXIMUM_WAIT_OBJECTS 64u

// Threads and priorities ----------------------------------------------------------------------------
// Priorities map to real-time scheduling where the system permits it and are quietly kept as
// requested otherwise (an unprivileged process runs them at normal priority).
using LPTHREAD_START_ROUTINE = DWORD (*) (LPVOID lpThreadParameter);
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define HIGH_PRIORITY_CLASS 0x00000080u
#define REALTIME_PRIORITY_CLASS 0x00000100u
#define STILL_ACTIVE 259u

HANDLE CreateThread (LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize,
                     LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD dwCreationFlags,
                     LPDWORD lpThreadId);
HANDLE GetCurrentThread();  // a pseudo handle: the calling thread
HANDLE GetCurrentProcess(); // a pseudo handle: this process
DWORD GetCurrentThreadId();
BOOL SetThreadPriority (HANDLE hThread, int nPriority);
int GetThreadPriority (HANDLE hThread);
BOOL GetExitCodeThread (HANDLE hThread, LPDWORD lpExitCode);
BOOL SetPriorityClass (HANDLE hProcess, DWORD dwPriorityClass);
// How many handles this process holds open (only the current process can be asked).
BOOL GetProcessHandleCount (HANDLE hProcess, LPDWORD pdwHandleCount);
DWORD GetPriorityClass (HANDLE hProcess);

// Message boxes ----------------------------------------------------------------------------------
#define MB_OK 0x00000000u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1
using HWND = void*;
int MessageBoxW (HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

// Windows ----------------------------------------------------------------------------------------
// Only the taskbar is known: class "Shell_TrayWnd" (any window name) is found while the desktop has
// a notification area that takes icons, here an X system tray (_NET_SYSTEM_TRAY_S<screen>) on the
// display the application's windows use. Any other class, or no reachable display: NULL.
HWND FindWindowW (LPCWSTR lpClassName, LPCWSTR lpWindowName);

// Console control ------------------------------------------------------------------------------
// Log-off and shut-down reach a process as these events: every handler added runs, newest first,
// on a thread of its own, until one returns TRUE; when none does, the process ends as the event
// would have ended it. (Here the session's SIGHUP is the log-off, SIGTERM the shut-down.)
#define CTRL_C_EVENT 0u
#define CTRL_BREAK_EVENT 1u
#define CTRL_CLOSE_EVENT 2u
#define CTRL_LOGOFF_EVENT 5u
#define CTRL_SHUTDOWN_EVENT 6u
using PHANDLER_ROUTINE = BOOL (*) (DWORD dwCtrlType);
BOOL SetConsoleCtrlHandler (PHANDLER_ROUTINE HandlerRoutine, BOOL Add);

// Errors, memory, strings, time -------------------------------------------------------------------
DWORD GetLastError();
void SetLastError (DWORD dwErrCode);

#define LMEM_FIXED 0x0000u
#define LMEM_ZEROINIT 0x0040u
#define LPTR (LMEM_FIXED | LMEM_ZEROINIT)
using HLOCAL = void*;
HLOCAL LocalAlloc (UINT uFlags, SIZE_T uBytes);
HLOCAL LocalFree (HLOCAL hMem);

#define NORM_IGNORECASE 0x00000001u
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
using LCID = DWORD;
int CompareStringW (LCID Locale, DWORD dwCmpFlags, LPCWSTR lpString1, int cchCount1, LPCWSTR lpString2, int cchCount2);

DWORD timeGetTime();
void OutputDebugStringW (LPCWSTR lpOutputString);
void Sleep (DWORD dwMilliseconds);
