// What streaming through the audio link costs in CPU: velhost with its virtual headset streaming
// on its own (the driver's direct path to the capture endpoint), then with asioprobe running the
// ASIO link at 48 kHz and "usbbuf" 5, each read from the kernel's accounting of both processes over
// the same window. velhost's threads are named, so the table also says where its share goes.
// With --before DIR, the velhost and asioprobe of another build's bin folder are measured the same
// way in the same run. Last, the floor of the link's hand-offs on this machine (HandOffFloor.h) over
// a window of the same length, so the link's share can be read against what no design avoids.
//
//   streaming_cpu [--before BIN_DIR] [--seconds S] [--rounds R]
#include "BenchLoad.h"
#include "HandOffFloor.h"
#include "HostProcesses.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Result
{
    std::string build;
    double hostAlone = 0;                  // % of one core
    double hostWithLink = 0, probe = 0;    // % of one core
    std::map<std::string, double> threads; // velhost's, with the link, % of one core
};

double percent (double cpuSeconds, Clock::duration window)
{
    return 100.0 * cpuSeconds / std::chrono::duration<double> (window).count();
}

Result measureBuild (const fs::path& bin, const std::string& name, int seconds)
{
    Result result{name};
    char pattern[] = "/tmp/velcpu-XXXXXX";
    const fs::path folder = ::mkdtemp (pattern);
    {
        benchhost::Host host (bin, folder);
        if (!host.running())
        {
            std::fprintf (stderr, "streaming cpu: the host of %s did not start\n", bin.c_str());
            std::exit (1);
        }
        // The headset streams from the moment it is plugged in; let it settle first.
        std::this_thread::sleep_for (std::chrono::seconds (1));
        auto start = Clock::now();
        double hostStart = benchhost::processCpuSeconds (host.pid);
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        result.hostAlone = percent (benchhost::processCpuSeconds (host.pid) - hostStart, Clock::now() - start);

        benchhost::Probe probe (bin, host.system, seconds + 10);
        std::this_thread::sleep_for (std::chrono::seconds (2));
        start = Clock::now();
        hostStart = benchhost::processCpuSeconds (host.pid);
        const double probeStart = benchhost::processCpuSeconds (probe.pid);
        const auto threadsStart = benchhost::threadCpuSeconds (host.pid);
        std::this_thread::sleep_for (std::chrono::seconds (seconds));
        const auto window = Clock::now() - start;
        result.hostWithLink = percent (benchhost::processCpuSeconds (host.pid) - hostStart, window);
        result.probe = percent (benchhost::processCpuSeconds (probe.pid) - probeStart, window);
        for (const auto& [thread, cpu] : benchhost::threadCpuSeconds (host.pid))
            result.threads[thread] =
                percent (cpu - (threadsStart.count (thread) ? threadsStart.at (thread) : 0), window);
    }
    fs::remove_all (folder);
    return result;
}

struct Floor
{
    double host = 0, client = 0; // % of one core
};

Floor measureFloor (int seconds)
{
    handofffloor::Pair pair;
    if (!pair.running())
    {
        std::fprintf (stderr, "streaming cpu: the hand-off pair did not start\n");
        std::exit (1);
    }
    std::this_thread::sleep_for (std::chrono::seconds (1));
    const auto start = Clock::now();
    const double hostStart = benchhost::processCpuSeconds (pair.hostPid);
    const double clientStart = benchhost::processCpuSeconds (pair.clientPid);
    std::this_thread::sleep_for (std::chrono::seconds (seconds));
    const auto window = Clock::now() - start;
    return {percent (benchhost::processCpuSeconds (pair.hostPid) - hostStart, window),
            percent (benchhost::processCpuSeconds (pair.clientPid) - clientStart, window)};
}
} // namespace

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

int main (int argc, char** argv)
{
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    std::string before;
    int seconds = 10, rounds = 1;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--before") == 0)
            before = argv[i + 1];
        if (std::strcmp (argv[i], "--seconds") == 0)
            seconds = std::max (10, std::atoi (argv[i + 1]));
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));
    }

    // The machine's state drifts (other work, and whether the other processor sleeps), so with
    // several rounds the builds and the floor take turns and each is read by its median.
    const auto load = benchload::loadAverage();
    std::vector<Result> results;
    std::vector<Floor> floors;
    for (int round = 0; round < rounds; ++round)
    {
        if (!before.empty())
            results.push_back (measureBuild (before, "before", seconds));
        results.push_back (measureBuild (bin, before.empty() ? "this build" : "after", seconds));
        floors.push_back (measureFloor (seconds));
    }

    std::printf ("(48 kHz, usbbuf 5; %d s per window; %d round(s); machine load average %s when the run began; %% of "
                 "one core)\n\n",
                 seconds, rounds, load.c_str());
    std::printf ("| build | velhost streaming alone (driver and bus) | velhost with the link | asioprobe | host + "
                 "asioprobe | added by the link |\n|---|---|---|---|---|---|\n");
    for (const auto& r : results)
        std::printf ("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", r.build.c_str(), r.hostAlone,
                     r.hostWithLink, r.probe, r.hostWithLink + r.probe, r.hostWithLink + r.probe - r.hostAlone);
    for (const auto& f : floors)
        std::printf ("| the floor: the same three hand-offs a period between two processes, no work | | %.2f %% | "
                     "%.2f %% | %.2f %% | %.2f %% |\n",
                     f.host, f.client, f.host + f.client, f.host + f.client);

    if (rounds > 1)
    {
        std::printf ("\nMedians over the rounds (%% of one core):\n\n| build | host + asioprobe | added by the link |\n"
                     "|---|---|---|\n");
        for (const std::string build : {"before", "after", "this build"})
        {
            std::vector<double> together, added;
            for (const auto& r : results)
                if (r.build == build)
                {
                    together.push_back (r.hostWithLink + r.probe);
                    added.push_back (r.hostWithLink + r.probe - r.hostAlone);
                }
            if (!together.empty())
                std::printf ("| %s | %.2f %% | %.2f %% |\n", build.c_str(), median (together), median (added));
        }
        std::vector<double> floorTotals;
        for (const auto& f : floors)
            floorTotals.push_back (f.host + f.client);
        std::printf ("| the floor | %.2f %% | %.2f %% |\n", median (floorTotals), median (floorTotals));
    }

    std::printf (
        "\nvelhost's threads while the link streams (%% of one core):\n\n| build | thread | CPU |\n|---|---|---|\n");
    for (const auto& r : results)
    {
        std::vector<std::pair<std::string, double>> sorted (r.threads.begin(), r.threads.end());
        std::sort (sorted.begin(), sorted.end(), [] (auto& a, auto& b) { return a.second > b.second; });
        for (const auto& [thread, cpu] : sorted)
            if (cpu >= 0.01)
                std::printf ("| %s | %s | %.2f %% |\n", r.build.c_str(), thread.c_str(), cpu);
    }
    return 0;
}
