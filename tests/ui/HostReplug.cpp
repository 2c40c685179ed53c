/*
 * Retries the host's plug command while the message loop turns, until it succeeds or the timeout
 * passes; returns empty on success, else the last refusal text.
 */
#include "HostReplug.h"

#include "UiTestSupport.h"

namespace vel::uitest
{

std::string plugAgain (vel::testing::HostProcess& host, int timeoutMs)
{
    std::string refusal;
    const bool plugged = pumpUntil (
        [&]
        {
            const auto reply = host.control ({"plug"});
            refusal = reply.exitCode == 0 ? std::string() : "velhost plug: " + reply.err;
            return reply.exitCode == 0;
        },
        timeoutMs);
    return plugged ? std::string() : refusal;
}

} // namespace vel::uitest
