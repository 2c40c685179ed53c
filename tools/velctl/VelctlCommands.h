// Carries out one parsed velctl command on a control device.
#pragma once

#include "MyDevice.h"
#include "VelctlArguments.h"

#include <ostream>
#include <string>

namespace vel::velctl
{

enum ExitCode
{
    exitDone = 0,
    exitRefused = 1, // the driver kept its old value
    exitFailed = 2,  // usage error, no headset, or the headset went away
};

// Opens the device, runs the command, closes it. systemFolder only names the folder in the message
// shown when no headset is found.
int runCommand (const Invocation& invocation, devicelink::MyDevice& device, const std::string& systemFolder,
                std::ostream& out, std::ostream& err);

} // namespace vel::velctl
