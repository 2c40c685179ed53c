// Files, device I/O and events: the handle-based part of the API.
#include "../../common/SystemFolders.h"
#include "../../wire/FrameSocket.h"
#include "../../wire/HandleMessages.h"
#include "../../wire/HostSocket.h"
#include "../../wire/PayloadCodec.h"
#include "EventObject.h"
#include "FileObject.h"
#include "SessionObjects.h"
#include "SystemFolder.h"
#include "Win32Error.h"
#include "velplatform.h"

#include <unistd.h>

using namespace vel::win32;

namespace
{
// Opening runs the driver's create; give it time, but do not hang a caller on a wedged host.
constexpr int openTimeoutMs = 30000;
} // namespace

HANDLE CreateFileW (LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, LPSECURITY_ATTRIBUTES,
                    DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes, HANDLE)
{
    if (lpFileName == nullptr)
        return fail (ERROR_INVALID_PARAMETER, INVALID_HANDLE_VALUE);
    if (*lpFileName == 0)
        return fail (ERROR_PATH_NOT_FOUND, INVALID_HANDLE_VALUE);

    const std::wstring path (lpFileName);
    // A path over a quarter of the wire's string limit is refused as not found, before any
    // connection is made.
    if (path.size() > vel::protocol::maxStringSize / 4)
        return fail (ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    // Mailslot paths are opened without asking the host.
    if (std::wstring mailslot; isMailslotPath (path, mailslot))
        return openMailslotClient (mailslot, dwDesiredAccess);

    // Every device path lives in the host; with no host there is no such file.
    const int fd = vel::protocol::connectToHost (vel::platform::hostSocketPath (currentSystemFolder()));
    if (fd < 0)
        return fail (ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    vel::protocol::Writer request;
    request.wstring (path);
    auto reply = vel::protocol::exchangeOnce (
        fd, vel::protocol::Frame (vel::protocol::FrameType::open, std::move (request.bytes)), openTimeoutMs);

    // The status starts as a failure, so a missing reply, a reply of another type, or a payload
    // with bytes after the status all fail the open.
    NTSTATUS status = vel::protocol::statusDeviceNotConnected;
    if (reply && reply->type == vel::protocol::FrameType::openReply)
    {
        vel::protocol::Reader reader (reply->payload);
        if (!reader.i32 (status) || !reader.atEnd())
            status = vel::protocol::statusDeviceNotConnected;
    }
    // A negative status is a failure. The socket is closed here, because no object owns it yet.
    if (status < 0)
    {
        ::close (fd);
        return fail (VelNtStatusToDosError (status), INVALID_HANDLE_VALUE);
    }

    // The handle's request slots come along with the reply; a host without them leaves every
    // request to the socket.
    std::shared_ptr<vel::protocol::SlotRegion> slots;
    // Only a reply with exactly one descriptor brings a slot region. Once the region has taken the
    // descriptor, it is removed from the reply.
    if (reply->descriptors.size() == 1)
    {
        slots = vel::protocol::SlotRegion::attach (reply->descriptors.front());
        reply->descriptors.clear();
    }
    // From here the FileObject owns the socket. The overlapped flag decides whether an ioControl
    // given an OVERLAPPED returns before the request completes.
    auto file =
        std::make_shared<FileObject> (fd, (dwFlagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, std::move (slots));
    // A successful open clears the last error.
    SetLastError (ERROR_SUCCESS);
    return insertObject (std::move (file));
}

BOOL CloseHandle (HANDLE hObject)
{
    // The handle is removed from the table first, so later lookups fail. Threads that found the
    // object earlier still hold their own reference while close shuts the connection.
    auto object = removeObject (hObject);
    if (object == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    object->close();
    return TRUE;
}

BOOL DeviceIoControl (HANDLE hDevice, DWORD dwIoControlCode, LPVOID lpInBuffer, DWORD nInBufferSize, LPVOID lpOutBuffer,
                      DWORD nOutBufferSize, LPDWORD lpBytesReturned, LPOVERLAPPED lpOverlapped)
{
    auto file = findObjectAs<FileObject> (hDevice);
    if (file == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    // The count is zeroed first, so a call that fails reports no bytes.
    if (lpBytesReturned != nullptr)
        *lpBytesReturned = 0;
    return file->ioControl (dwIoControlCode, lpInBuffer, nInBufferSize, lpOutBuffer, nOutBufferSize, lpBytesReturned,
                            lpOverlapped);
}

BOOL CancelIoEx (HANDLE hFile, LPOVERLAPPED lpOverlapped)
{
    auto file = findObjectAs<FileObject> (hFile);
    if (file == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    // A null OVERLAPPED cancels every request pending on the handle.
    return file->cancel (lpOverlapped);
}

BOOL GetOverlappedResult (HANDLE hFile, LPOVERLAPPED lpOverlapped, LPDWORD lpNumberOfBytesTransferred, BOOL bWait)
{
    auto file = findObjectAs<FileObject> (hFile);
    if (file == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (lpOverlapped == nullptr)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    return file->overlappedResult (lpOverlapped, lpNumberOfBytesTransferred, bWait);
}

HANDLE CreateEventW (LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName)
{
    // Named events would be shared between processes; nothing here needs them.
    if (lpName != nullptr && *lpName != 0)
        return fail (ERROR_NOT_SUPPORTED, (HANDLE) nullptr);

    // Creation fails only when the eventfd could not be made. In that case the call returns a null
    // handle, not INVALID_HANDLE_VALUE.
    auto event = std::make_shared<EventObject> (bManualReset != FALSE, bInitialState != FALSE);
    if (!event->isValid())
        return fail (ERROR_NO_SYSTEM_RESOURCES, (HANDLE) nullptr);
    return insertObject (std::move (event));
}

BOOL SetEvent (HANDLE hEvent)
{
    auto event = findObjectAs<EventObject> (hEvent);
    if (event == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    event->set();
    return TRUE;
}

BOOL ResetEvent (HANDLE hEvent)
{
    auto event = findObjectAs<EventObject> (hEvent);
    if (event == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    event->reset();
    return TRUE;
}

DWORD WaitForSingleObject (HANDLE hHandle, DWORD dwMilliseconds)
{
    auto object = findObject (hHandle);
    if (object == nullptr)
        return fail (ERROR_INVALID_HANDLE, WAIT_FAILED);
    const DWORD result = object->wait (dwMilliseconds);
    // The object's wait sets no error of its own, so WAIT_FAILED is reported here as an invalid
    // handle.
    if (result == WAIT_FAILED)
        SetLastError (ERROR_INVALID_HANDLE);
    return result;
}
