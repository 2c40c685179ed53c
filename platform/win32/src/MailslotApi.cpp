// Mailslots over datagram sockets in the session folder: one message, one datagram.
#include "SessionObjects.h"
#include "Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

using namespace vel::win32;

namespace
{
// Fills a socket address for the path; false when the path, with its terminating zero, would not
// fit into sun_path, which the memset has already zeroed.
bool addressFor (const std::filesystem::path& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    const auto text = path.string();
    if (text.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, text.c_str(), text.size());
    return true;
}

class MailslotServer : public KernelObject
{
public:
    MailslotServer (int socket, std::filesystem::path boundPath, DWORD maxMessage, DWORD timeout)
        : fd (socket), path (std::move (boundPath)), maxMessageSize (maxMessage), readTimeout (timeout)
    {
    }
    ~MailslotServer() override { close(); }

    void close() override
    {
        // A negative fd marks the server as closed, so the destructor's call after CloseHandle's
        // does nothing and the bound path is unlinked only once.
        if (fd < 0)
            return;
        ::close (fd);
        ::unlink (path.c_str());
        fd = -1;
    }

    BOOL read (LPVOID buffer, DWORD size, LPDWORD bytesRead)
    {
        for (;;)
        {
            pollfd waiting{fd, POLLIN, 0};
            // MAILSLOT_WAIT_FOREVER becomes poll's infinite wait; any other value is milliseconds,
            // and 0 makes poll return at once.
            const int timeout = readTimeout == MAILSLOT_WAIT_FOREVER ? -1 : (int) readTimeout;
            const int ready = ::poll (&waiting, 1, timeout);
            if (ready < 0 && errno == EINTR)
                continue;
            // A zero result is the timeout running out; any poll error other than EINTR is
            // reported as a timeout too.
            if (ready <= 0)
                return fail (ERROR_SEM_TIMEOUT, FALSE);

            // MSG_PEEK with MSG_TRUNC reports the whole length of the next datagram without taking
            // it, even with no buffer.
            const auto waitingBytes = ::recv (fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
            if (waitingBytes < 0)
            {
                // Nothing is waiting any more or the call was interrupted, so the loop polls
                // again.
                if (errno == EAGAIN || errno == EINTR)
                    continue;
                return fail (ERROR_GEN_FAILURE, FALSE);
            }
            // A message longer than the mailslot takes is not delivered.
            if (maxMessageSize != 0 && (DWORD) waitingBytes > maxMessageSize)
            {
                ::recv (fd, nullptr, 0, MSG_DONTWAIT);
                continue;
            }
            // Too small a buffer leaves the message waiting, as on Windows.
            if ((DWORD) waitingBytes > size)
                return fail (ERROR_INSUFFICIENT_BUFFER, FALSE);

            // The buffer is at least as long as the datagram, so the whole message is taken in one
            // receive.
            const auto got = ::recv (fd, buffer, size, MSG_DONTWAIT);
            if (got < 0)
                return fail (ERROR_GEN_FAILURE, FALSE);
            if (bytesRead != nullptr)
                *bytesRead = (DWORD) got;
            return TRUE;
        }
    }

private:
    int fd;
    const std::filesystem::path path;
    // readTimeout is in milliseconds or MAILSLOT_WAIT_FOREVER; maxMessageSize of 0 means any
    // length.
    const DWORD maxMessageSize, readTimeout;
};

class MailslotClient : public KernelObject
{
public:
    explicit MailslotClient (int socket) : fd (socket) {}
    ~MailslotClient() override { close(); }

    void close() override
    {
        if (fd >= 0)
            ::close (fd);
        fd = -1;
    }

    BOOL write (LPCVOID data, DWORD size, LPDWORD written)
    {
        // MSG_NOSIGNAL keeps a vanished peer from raising SIGPIPE; ECONNREFUSED means no server is
        // bound any more, which reads as a missing mailslot.
        if (::send (fd, data, size, MSG_NOSIGNAL) != (ssize_t) size)
            return fail (errno == ECONNREFUSED ? ERROR_FILE_NOT_FOUND : ERROR_GEN_FAILURE, FALSE);
        if (written != nullptr)
            *written = size;
        return TRUE;
    }

private:
    int fd;
};

// Whether a live server is bound at the path (a crashed one leaves only its file).
bool serverAnswers (const sockaddr_un& address)
{
    const int probe = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return false;
    const bool answers = ::connect (probe, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0;
    ::close (probe);
    return answers;
}
} // namespace

namespace vel::win32
{

// Maps the name to the same session path CreateMailslotW binds, so the client's datagrams reach
// the server's socket; only write access makes sense for a client.
HANDLE openMailslotClient (const std::wstring& name, DWORD desiredAccess)
{
    if ((desiredAccess & GENERIC_WRITE) == 0)
        return fail (ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    DWORD error = ERROR_SUCCESS;
    const auto path = sessionObjectPath (name, ".mailslot", error);
    sockaddr_un address{};
    // The error sessionObjectPath reports is dropped here: any unusable name opens as a missing
    // mailslot.
    if (path.empty() || !addressFor (path, address))
        return fail (ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);

    const int fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail (ERROR_NO_SYSTEM_RESOURCES, INVALID_HANDLE_VALUE);
    // connect succeeds only while a server is bound at the path.
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return fail (ERROR_FILE_NOT_FOUND, INVALID_HANDLE_VALUE);
    }
    SetLastError (ERROR_SUCCESS);
    return insertObject (std::make_shared<MailslotClient> (fd));
}

} // namespace vel::win32

HANDLE CreateMailslotW (LPCWSTR lpName, DWORD nMaxMessageSize, DWORD lReadTimeout, LPSECURITY_ATTRIBUTES)
{
    std::wstring name;
    if (lpName == nullptr || !isMailslotPath (lpName, name))
        return fail (ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);
    DWORD error = ERROR_SUCCESS;
    const auto path = sessionObjectPath (name, ".mailslot", error);
    sockaddr_un address{};
    if (path.empty() || !addressFor (path, address))
        return fail (path.empty() ? error : ERROR_INVALID_NAME, INVALID_HANDLE_VALUE);

    // A live server means the name is taken; a file left by a crashed server does not answer and
    // is unlinked before the bind below.
    if (serverAnswers (address))
        return fail (ERROR_ALREADY_EXISTS, INVALID_HANDLE_VALUE);

    const int fd = ::socket (AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return fail (ERROR_NO_SYSTEM_RESOURCES, INVALID_HANDLE_VALUE);
    ::unlink (path.c_str());
    // With the old file gone, a bind failure is reported as access denied.
    if (::bind (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return fail (ERROR_ACCESS_DENIED, INVALID_HANDLE_VALUE);
    }
    // Room for a few whole messages, so that a burst of clients does not lose any.
    int room = (int) std::min<DWORD> (nMaxMessageSize == 0 ? 65536 : nMaxMessageSize, 1u << 20) * 4;
    ::setsockopt (fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof (room));

    SetLastError (ERROR_SUCCESS);
    return insertObject (std::make_shared<MailslotServer> (fd, path, nMaxMessageSize, lReadTimeout));
}

BOOL ReadFile (HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
               LPOVERLAPPED lpOverlapped)
{
    // Only synchronous reads are handled, and a null buffer is accepted only for a zero-byte read.
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToRead != 0))
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    // The dynamic cast finds nothing for handles that are not mailslot servers, so ReadFile on any
    // other handle fails as invalid.
    auto server = findObjectAs<MailslotServer> (hFile);
    if (server == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    return server->read (lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead);
}

BOOL WriteFile (HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
                LPOVERLAPPED lpOverlapped)
{
    if (lpOverlapped != nullptr || (lpBuffer == nullptr && nNumberOfBytesToWrite != 0))
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    // As in ReadFile, only mailslot client handles can be written.
    auto client = findObjectAs<MailslotClient> (hFile);
    if (client == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    return client->write (lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten);
}
