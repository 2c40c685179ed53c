// The host's socket: where clients connect and the host listens and accepts. Every connection to a
// host is made and taken here, so what a connection must prove about its peer is decided in one place.
#pragma once

#include <filesystem>
#include <string>

namespace vel::protocol
{

// Connects to the host socket; returns -1 and sets errno when no host answers. A host that runs
// as neither this user nor root is refused (errno EACCES) with one line on stderr.
int connectToHost (const std::filesystem::path& socketPath);

// Creates the socket's folder private to this user (or checks that it is) and listens on the
// socket, which only this user may open. Refuses when another live host answers there, and when
// the path holds anything but a socket of this user; a socket of this user nobody answers on is
// left over from a dead host and is replaced. Returns the listening descriptor, or -1 with error
// set to a sentence for the user.
int listenOnHostSocket (const std::filesystem::path& socketPath, std::string& error);

// Accepts one client on the listening descriptor; -1 when none could be taken, or when the client
// runs as neither this user nor root (its connection is closed and a line logged).
int acceptClient (int listenFd);

} // namespace vel::protocol
