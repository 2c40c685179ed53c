// Running velhost and asioprobe as a user does, from a build's bin folder, for the benchmarks that
// measure the whole system: starting and stopping them, their control verbs, and the CPU time the
// kernel accounts to each process and thread.
#pragma once

#include <HostClient.h>

#include <chrono>
#include <csignal>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace benchhost
{
namespace fs = std::filesystem;

inline pid_t spawn (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    if (posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return -1;
    return pid;
}

inline bool control (const fs::path& system, std::vector<std::string> verb)
{
    std::string error;
    auto reply = vel::host::sendHostControl (system, verb, error);
    if (!error.empty() || reply.exitCode != 0)
    {
        std::fprintf (stderr, "velhost %s: %s%s", verb[0].c_str(), error.c_str(), reply.text.c_str());
        return false;
    }
    return true;
}

// A host with a virtual headset on fresh folders, from the velhost of `bin`.
class Host
{
public:
    Host (const fs::path& bin, const fs::path& folder) : system (folder / "system")
    {
        pid = spawn ({(bin / "velhost").string(), "serve", "--system-dir", system.string(), "--state-dir",
                      (folder / "state").string()});
        for (int i = 0; i < 100 && !vel::host::hostIsRunning (system); ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (50));
    }

    ~Host()
    {
        if (pid > 0)
        {
            control (system, {"shutdown"});
            ::waitpid (pid, nullptr, 0);
        }
    }

    bool running() const { return pid > 0 && vel::host::hostIsRunning (system); }

    const fs::path system;
    pid_t pid = -1;
};

// asioprobe streaming through the host's link for `seconds`, ended early when destroyed.
class Probe
{
public:
    Probe (const fs::path& bin, const fs::path& system, int seconds)
    {
        pid = spawn ({(bin / "asioprobe").string(), "--system-dir", system.string(), "run", "--seconds",
                      std::to_string (seconds)});
    }

    ~Probe()
    {
        if (pid > 0)
        {
            ::kill (pid, SIGTERM);
            ::waitpid (pid, nullptr, 0);
        }
    }

    pid_t pid = -1;
};

// User plus system time the kernel accounted to a process, or to one of its threads, in seconds.
inline double cpuSeconds (const fs::path& statFile)
{
    std::ifstream in (statFile);
    std::string text ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    const auto close = text.rfind (')'); // the name may hold spaces
    if (close == std::string::npos)
        return 0;
    std::istringstream fields (text.substr (close + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i)
    {
        if (i == 14)
            utime = std::stoull (field);
        if (i == 15)
            stime = std::stoull (field);
    }
    return (double) (utime + stime) / (double) ::sysconf (_SC_CLK_TCK);
}

// The process's CPU clock, to the nanosecond (the kernel sums its threads' run times at every
// switch); what the tick-sampled accounting of its stat file says where the system has no such clock.
inline double processCpuSeconds (pid_t pid)
{
    clockid_t clock{};
    timespec now{};
    if (::clock_getcpuclockid (pid, &clock) == 0 && ::clock_gettime (clock, &now) == 0)
        return (double) now.tv_sec + (double) now.tv_nsec * 1e-9;
    return cpuSeconds (fs::path ("/proc") / std::to_string (pid) / "stat");
}

// CPU seconds per thread name of a process (threads of one name summed).
inline std::map<std::string, double> threadCpuSeconds (pid_t pid)
{
    std::map<std::string, double> byName;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator (fs::path ("/proc") / std::to_string (pid) / "task", ec))
    {
        std::ifstream nameFile (task.path() / "comm");
        std::string name;
        std::getline (nameFile, name);
        byName[name] += cpuSeconds (task.path() / "stat");
    }
    return byName;
}

} // namespace benchhost
