// velctl: command-line client of the headset's control device.
#include "VelctlArguments.h"
#include "VelctlCommands.h"
#include "XmosDevice.h"

#include <SystemFolders.h>
#include <velplatform.h>

#include <iostream>

// A parse error prints the message and the usage text to stderr and returns exitFailed; help
// prints the usage text to stdout and returns exitDone.
int main (int argc, char** argv)
{
    using namespace vel::velctl;

    const auto parsed = parseCommandLine (std::vector<std::string> (argv + 1, argv + argc));
    if (!parsed.invocation)
    {
        std::cerr << "velctl: " << parsed.error << "\n\n" << usageText();
        return exitFailed;
    }

    const Invocation& invocation = *parsed.invocation;
    if (invocation.help)
    {
        std::cout << usageText();
        return exitDone;
    }

    // The folder is set before the device is created; the resolved folder passed to runCommand
    // appears only in the no-headset message.
    if (invocation.systemFolder)
        VelSetSystemFolder (invocation.systemFolder->c_str());

    vel::devicelink::XmosDevice device;
    return runCommand (invocation, device, vel::platform::resolveSystemFolder (invocation.systemFolder).string(),
                       std::cout, std::cerr);
}
