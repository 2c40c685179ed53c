#include "HostSocket.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::protocol
{

namespace
{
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
        int saved = errno;
        ::close (fd);
        errno = saved;
        return -1;
    }
    return fd;
}

int listenOnHostSocket (const std::filesystem::path& path, std::string& error)
{
    std::error_code ec;
    std::filesystem::create_directories (path.parent_path(), ec);
    if (ec)
    {
        error = "Cannot create the system folder " + path.parent_path().string() + ": " + ec.message() + ".";
        return -1;
    }

    if (std::filesystem::exists (std::filesystem::symlink_status (path)))
    {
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
    if (fd < 0 || ::bind (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0 ||
        ::listen (fd, 64) != 0)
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
    return ::accept4 (listenFd, nullptr, nullptr, SOCK_CLOEXEC);
}

} // namespace vel::protocol
