// What tools need to talk to a running host without opening a device: whether one runs, and the
// `velhost ctl` verbs.
#pragma once

#include "IoTarget.h"

#include <filesystem>
#include <string>
#include <vector>

namespace vel::host
{

// True when a host answers on the system folder's socket.
bool hostIsRunning (const std::filesystem::path& systemFolder);

// Sends a control verb to the host of the system folder. When no host runs or the exchange fails,
// error says so (as a sentence for the user) and the reply is empty with exit code 1; otherwise
// error is cleared and the reply is the host's.
IoTarget::ControlReply sendHostControl (const std::filesystem::path& systemFolder, const std::vector<std::string>& args,
                                        std::string& error);

} // namespace vel::host
