/*
 * Lets tools reach a running host over its socket without opening a device. A successful
 * connection alone decides whether a host runs, and a control verb goes out as one frame with up
 * to 30 s for its reply. Each call opens its own socket and closes it before returning, and any
 * failure becomes exit code 1 with a sentence in error.
 */
#include "HostClient.h"

#include <FrameSocket.h>
#include <HostSocket.h>
#include <HandleMessages.h>
#include <SystemFolders.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace vel::host
{

namespace
{
// Control verbs may wait for the machine (a removal, a power transition); give them time.
constexpr int controlTimeoutMs = 30000;
} // namespace

bool hostIsRunning (const std::filesystem::path& systemFolder)
{
    // Only the connection is tried; nothing is sent, and the socket is closed at once.
    const int fd = protocol::connectToHost (platform::hostSocketPath (systemFolder));
    if (fd < 0)
        return false;
    ::close (fd);
    return true;
}

IoTarget::ControlReply sendHostControl (const std::filesystem::path& systemFolder, const std::vector<std::string>& args,
                                        std::string& error)
{
    error.clear();
    const auto socketPath = platform::hostSocketPath (systemFolder);
    const int fd = protocol::connectToHost (socketPath);
    if (fd < 0)
    {
        error = "No host is running on " + systemFolder.string() + " (" + std::strerror (errno) +
                "); start velhost first or pass its --system-dir.";
        return {1, {}};
    }

    auto reply = protocol::exchangeOnce (fd, protocol::encodeControl (args), controlTimeoutMs);
    ::close (fd);

    // A missing reply and one that does not decode end the same way, with the message below.
    if (auto decoded = reply ? protocol::decodeControlReply (*reply) : std::nullopt)
        return *decoded;

    error = "The host on " + systemFolder.string() + " did not answer the request; it may have stopped.";
    return {1, {}};
}

} // namespace vel::host
