// A load for benchmarks that must show their figures with every core busy: one spinning process per
// core, at the same priority as everything else, started and ended within the benchmark's own run.
#pragma once

#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace benchload
{

class Load
{
public:
    Load()
    {
        const unsigned cores = std::max (1u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < cores; ++i)
        {
            const pid_t pid = ::fork();
            if (pid == 0)
            {
                volatile unsigned long spin = 0;
                for (;;)
                    spin = spin * 2862933555777941757ul + 3037000493ul;
            }
            if (pid > 0)
                pids.push_back (pid);
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (200)); // let the scheduler see them
    }

    ~Load()
    {
        for (pid_t pid : pids)
            ::kill (pid, SIGKILL);
        for (pid_t pid : pids)
            ::waitpid (pid, nullptr, 0);
    }

    Load (const Load&) = delete;
    Load& operator= (const Load&) = delete;

    int processes() const { return (int) pids.size(); }

private:
    std::vector<pid_t> pids;
};

// The machine's 1-minute load average as /proc/loadavg says, to print beside figures taken on a
// machine that others share.
inline std::string loadAverage()
{
    std::ifstream in ("/proc/loadavg");
    std::string one;
    in >> one;
    return one;
}

} // namespace benchload
