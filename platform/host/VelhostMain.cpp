// velhost: plays Windows and the USB bus for veldrv.
//   velhost serve [--system-dir DIR] [--state-dir DIR] [--model M] [--serial S] [--no-headset]
//   velhost ctl [--system-dir DIR] VERB [ARGS] (the verbs are in MachineControl.cpp)
//   velhost reg get|set|delete [--state-dir DIR | --system-dir DIR] KEY [NAME [dword:N|sz:TEXT]]
#include "HandleServer.h"
#include "HostClient.h"
#include "Machine.h"

#include <RegistryCommand.h>
#include <RequestSlots.h>
#include <SystemFolders.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <iostream>
#include <thread>
#include <utility>
#include <unistd.h>

namespace
{
// Written only by the signal handler; sig_atomic_t is the type a handler may write.
volatile std::sig_atomic_t terminationRequested = 0;
// The main thread sleeps on this word until a signal or the shutdown verb wakes it; a futex wake is
// a plain system call, which a signal handler may make.
std::atomic<std::uint32_t> ending{0};

// Sets the word before waking, so a waiter that checks it afterwards does not sleep again. Used
// both by the signal handler and as the machine's shutdown listener.
void wakeMain()
{
    ending = 1;
    vel::protocol::wakeWord (ending);
}

void onTerminate (int)
{
    terminationRequested = 1;
    wakeMain();
}

constexpr const char* usage =
    "usage: velhost serve [--system-dir DIR] [--state-dir DIR] [--model known1|known2|other|limited]\n"
    "                     [--serial TEXT] [--service-name NAME] [--other-audio-devices N] [--no-headset]\n"
    "       velhost ctl [--system-dir DIR] VERB [ARGS]\n"
    "         headset:  plug [--model M] [--serial S], unplug, stop, start, power D0|D3, shutdown, status, log\n"
    "         audio:    mic silence|tone HZ [DBFS]|file PATH, play silence|tone HZ [DBFS]|file PATH|stop,\n"
    "                   record capture PATH SECONDS [timed]|headphones PATH SECONDS, volume LEVEL (1/256 dB), levels\n"
    "       velhost reg get|set|delete [--state-dir DIR] KEY [NAME [dword:N|sz:TEXT]]\n";

// Returns the folder holding the running executable, read from the /proc/self/exe link, or the
// current folder when the link cannot be read.
std::filesystem::path executableFolder()
{
    char path[4096];
    // readlink does not terminate the string, so one byte is kept free for the terminator written
    // below.
    const auto length = ::readlink ("/proc/self/exe", path, sizeof (path) - 1);
    if (length <= 0)
        return std::filesystem::current_path();
    path[length] = 0;
    return std::filesystem::path (path).parent_path();
}

// Parses the options, makes sure both folders are private, refuses to run as a second host, boots
// the machine, optionally plugs a headset, then accepts clients. It then sleeps until a signal or
// the shutdown verb, and tears down in reverse order.
int serve (int argc, char** argv)
{
    using vel::platform::takeOption;
    const auto systemFolder = vel::platform::resolveSystemFolder (takeOption (argc, argv, "system-dir"));
    const auto stateFolder = vel::platform::resolveStateFolder (systemFolder, takeOption (argc, argv, "state-dir"));
    const auto modelText = takeOption (argc, argv, "model");
    const auto serial = takeOption (argc, argv, "serial");
    const auto serviceName = takeOption (argc, argv, "service-name");
    const auto others = takeOption (argc, argv, "other-audio-devices");
    bool plugHeadset = true;
    // Any argument from index 2 on other than --no-headset is refused with the usage text and code
    // 2.
    for (int i = 2; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--no-headset") == 0)
            plugHeadset = false;
        else
        {
            std::cerr << "velhost: unexpected argument \"" << argv[i] << "\"\n" << usage;
            return 2;
        }
    }

    auto model = vel::usb::HeadsetModel::known1;
    if (modelText)
    {
        auto parsed = vel::usb::parseHeadsetModel (*modelText);
        if (! parsed)
        {
            std::cerr << "velhost: unknown model \"" << *modelText << "\"; use known1, known2, other or limited\n";
            return 2;
        }
        model = *parsed;
    }

    // Whoever may write these folders could answer the host's clients in its place or change its
    // hive, so they must be this user's alone.
    for (const auto& [folder, role] : { std::pair { systemFolder, "system folder" }, std::pair { stateFolder, "state folder" } })
    {
        if (const auto why = vel::platform::preparePrivateFolder (folder, role); ! why.empty())
        {
            std::cerr << "velhost: " << why << "\n";
            return 1;
        }
    }
    // Besides the folders, the hive file itself must be private.
    if (const auto why = vel::platform::checkPrivatePath (vel::platform::hiveFilePath (stateFolder), "registry hive");
        ! why.empty())
    {
        std::cerr << "velhost: " << why << "\n";
        return 1;
    }

    // Only one host may serve a system folder; this is checked before the machine boots.
    if (vel::host::hostIsRunning (systemFolder))
    {
        std::cerr << "velhost: a host is already running on " << systemFolder << "\n";
        return 1;
    }

    vel::host::Machine::Options options;
    options.stateFolder = stateFolder;
    // The driver is loaded from veldrv.sys beside the velhost executable.
    options.driverModule = executableFolder() / "veldrv.sys";
    if (serviceName && ! serviceName->empty())
        options.serviceName = std::wstring (serviceName->begin(), serviceName->end());
    if (others)
        options.otherAudioDevices = std::atoi (others->c_str());

    vel::host::Machine machine (options);
    std::string error;
    if (! machine.boot (error))
    {
        std::cerr << "velhost: " << error << "\n";
        return 1;
    }
    // A failed plug is reported but does not stop the host; the plug verb can try again later.
    if (plugHeadset && ! machine.plug (model, serial.value_or ("VT1K00000001"), error))
        std::cerr << "velhost: " << error << "\n";

    vel::host::HandleServer server (machine, vel::platform::hostSocketPath (systemFolder));
    if (! server.start (error))
    {
        std::cerr << "velhost: " << error << "\n";
        return 1;
    }

    // SIGPIPE is ignored, so writing to a client that closed its socket gives an error instead of
    // ending the process.
    std::signal (SIGTERM, onTerminate);
    std::signal (SIGINT, onTerminate);
    std::signal (SIGPIPE, SIG_IGN);
    std::cout << "velhost: serving on " << systemFolder.string() << " (state in " << stateFolder.string() << ")" << std::endl;

    machine.setShutdownListener (wakeMain);
    // Both conditions are re-checked after every wake; the wait returns at once when ending is no
    // longer 0.
    while (! terminationRequested && ! machine.shutdownRequested())
        vel::protocol::waitOnWord (ending, 0);

    // SIGTERM is a system shutdown, as when Windows goes down with the headset plugged in.
    if (! machine.shutdownRequested())
        machine.systemShutdown();
    // Clients are cut off before the devices are removed and the driver is unloaded.
    server.stop();
    machine.powerOff();
    std::cout << "velhost: shut down" << std::endl;
    return 0;
}

// Sends the verb and its arguments to the running host and prints its reply: exit code 2 when no
// host answers, otherwise the host's own code.
int control (int argc, char** argv)
{
    const auto systemFolder = vel::platform::resolveSystemFolder (vel::platform::takeOption (argc, argv, "system-dir"));
    std::vector<std::string> arguments (argv + 2, argv + argc);
    std::string error;
    auto reply = vel::host::sendHostControl (systemFolder, arguments, error);
    // error is set only when the host could not be reached; a refused verb comes back as a reply
    // with a nonzero code, which is printed to stderr.
    if (! error.empty())
    {
        std::cerr << "velhost: no host answers on " << systemFolder.string() << " (" << error << ")\n";
        return 2;
    }
    (reply.exitCode == 0 ? std::cout : std::cerr) << reply.text;
    return reply.exitCode;
}

// Runs a registry command directly on the hive file, without a running host, after checking that
// the state folder and the hive are private.
int registry (int argc, char** argv)
{
    using vel::platform::takeOption;
    const auto systemChoice = takeOption (argc, argv, "system-dir");
    const auto stateChoice = takeOption (argc, argv, "state-dir");
    const auto stateFolder = vel::platform::resolveStateFolder (vel::platform::resolveSystemFolder (systemChoice), stateChoice);
    const auto hive = vel::platform::hiveFilePath (stateFolder);
    for (const auto& [path, role] : { std::pair { stateFolder, "state folder" }, std::pair { hive, "registry hive" } })
    {
        if (const auto why = vel::platform::checkPrivatePath (path, role); ! why.empty())
        {
            std::cerr << "velhost: " << why << "\n";
            return 1;
        }
    }
    std::vector<std::string> arguments (argv + 2, argv + argc);
    return vel::kernel::runRegistryCommand (arguments, hive, std::cout, std::cerr);
}
} // namespace

// Dispatches on the first argument: a missing or unknown command prints usage and returns 2, and
// help prints it and returns 0.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << usage;
        return 2;
    }
    const std::string command = argv[1];
    if (command == "serve")
        return serve (argc, argv);
    if (command == "ctl")
        return control (argc, argv);
    if (command == "reg")
        return registry (argc, argv);
    if (command == "--help" || command == "-h" || command == "help")
    {
        std::cout << usage;
        return 0;
    }
    std::cerr << "velhost: unknown command \"" << command << "\"\n" << usage;
    return 2;
}
