#include "PeerCredentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace vel::platform
{

bool peerMayTalkToUs (int socketFd, std::string& who)
{
    // The kernel records the peer's credentials when the connection is made; nothing the peer
    // sends can change them.
    ucred peer{};
    socklen_t size = sizeof (peer);
    if (::getsockopt (socketFd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || size != sizeof (peer))
    {
        who = std::string ("its user cannot be told (") + std::strerror (errno) + ")";
        return false;
    }
    if (peer.uid == ::geteuid() || peer.uid == 0)
        return true;
    who = "process " + std::to_string (peer.pid) + " of user " + std::to_string (peer.uid) + ", not this user (" +
          std::to_string (::geteuid()) + ") or root";
    return false;
}

} // namespace vel::platform
