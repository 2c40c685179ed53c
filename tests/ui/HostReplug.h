// Plugging the headset in again while a panel of the test's own runs in this process.
#pragma once

#include "HostProcess.h"

#include <string>

namespace vel::uitest
{

// The host takes a new headset only once the old one is gone for good, which is when the panel
// has closed its last handle on it; that follows the loss by a few messages, so the message loop
// turns between tries. Returns the host's last refusal, empty once the headset is in.
std::string plugAgain (vel::testing::HostProcess& host, int timeoutMs = 3000);

} // namespace vel::uitest
