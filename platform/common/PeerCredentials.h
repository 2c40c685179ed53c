// Who is at the other end of a connection to or from the host. On Windows only the system and the
// user reach the driver's control device; here both ends of the host's socket check that the other
// is the same user, or root, before a single frame passes.
#pragma once

#include <string>

namespace vel::platform
{

// True when the process at the other end of the connected Unix socket runs as this process's
// user or as root. Otherwise false, with who set to a sentence naming the peer.
bool peerMayTalkToUs (int socketFd, std::string& who);

} // namespace vel::platform
