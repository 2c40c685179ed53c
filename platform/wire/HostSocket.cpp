/*
 * Makes, listens on and accepts Unix stream connections to the host socket, checking the peer's
 * credentials on both ends through peerMayTalkToUs. listenOnHostSocket also uses connectToHost, to
 * probe an existing socket file and tell a live host from one left by a dead host. Every socket
 * made here is close-on-exec, and each failure closes what was opened before returning -1.
 */
#include "HostSocket.h"

#include <PeerCredentials.h>
#include <SystemFolders.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::protocol
{

namespace
{
// Fails on an empty path, and on one that leaves no room for the terminating NUL. With Linux's
// 108-byte sun_path, a 107-character path fits and a 108-character one fails.
bool fillAddress (const std::filesystem::path& socketPath, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    const auto text = socketPath.string();
    if (text.empty() || text.size() >= sizeof (address.sun_path))
        return false;
    std::memcpy (address.sun_path, text.c_str(), text.size() + 1);
    return true;
}
} // namespace

int connectToHost (const std::filesystem::path& socketPath)
{
    sockaddr_un address;
    if (!fillAddress (socketPath, address))
    {
        // fillAddress also fails on an empty path, which is reported as ENAMETOOLONG too.
        errno = ENAMETOOLONG;
        return -1;
    }

    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    int result;
    do
        result = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
    while (result < 0 && errno == EINTR);

    if (result < 0)
    {
        // close may overwrite errno, so the connect error is saved and restored for the caller.
        int saved = errno;
        ::close (fd);
        errno = saved;
        return -1;
    }

    // Only a host of this user, or root, may answer: anyone else listening here could play the
    // headset to our clients.
    if (std::string who; !platform::peerMayTalkToUs (fd, who))
    {
        std::fprintf (stderr, "Refusing the host on %s: it is %s.\n", socketPath.c_str(), who.c_str());
        ::close (fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

int listenOnHostSocket (const std::filesystem::path& path, std::string& error)
{
    // Whoever may write the folder, or left the socket file, could answer clients in the host's place.
    error = platform::preparePrivateFolder (path.parent_path(), "system folder");
    if (error.empty())
        error = platform::checkSocketPath (path);
    if (!error.empty())
        return -1;

    std::error_code ec;

    // symlink_status examines the path itself, so a dangling link or a stale socket counts as
    // present.
    if (std::filesystem::exists (std::filesystem::symlink_status (path)))
    {
        // A connect that succeeds means a live host answers. Otherwise the file is taken as stale
        // and removed, with errors ignored, so bind can create it afresh.
        if (int probe = connectToHost (path); probe >= 0)
        {
            ::close (probe);
            error = "Another host is already running on " + path.string() +
                    "; stop it first or choose another system folder.";
            return -1;
        }
        std::filesystem::remove (path, ec);
    }

    sockaddr_un address;
    if (!fillAddress (path, address))
    {
        error = "The socket path " + path.string() + " is too long for a Unix socket; choose a shorter system folder.";
        return -1;
    }

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // chmod runs after bind because bind creates the file. Any failing step closes the socket, and
    // the message carries that step's errno.
    if (fd < 0 || ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::chmod (path.c_str(), 0600) != 0 || ::listen (fd, 64) != 0)
    {
        error = "Cannot listen on " + path.string() + ": " + std::strerror (errno) + ".";
        if (fd >= 0)
            ::close (fd);
        return -1;
    }
    return fd;
}

int acceptClient (int listenFd)
{
    const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return -1;
    // Clients of this user, or root, only: on Windows nobody else reaches the driver either.
    if (std::string who; !platform::peerMayTalkToUs (fd, who))
    {
        std::fprintf (stderr, "velhost: closed a connection from %s\n", who.c_str());
        ::close (fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

} // namespace vel::protocol
