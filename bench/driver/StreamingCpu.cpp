// What streaming through the audio link costs in CPU: velhost with its virtual headset streaming
// on its own (the driver's direct path to the capture endpoint), then with asioprobe running the
// ASIO link at 48 kHz and "usbbuf" 5, each read from the kernel's accounting of both processes over
// the same window. velhost's threads are named, so the table also says where its share goes.
// With --before DIR, the velhost and asioprobe of another build's bin folder are measured the same
// way in the same run. Last, the floor of the link's hand-offs on this machine (HandOffFloor.h) over
// a window of the same length, so the link's share can be read against what no design avoids.
//
// Each window is read once a second as well as whole. On a virtual machine the hypervisor now and
// then holds a processor for a good part of a second; the time is charged to whichever thread was
// on it, even to the floor's clock thread, which does nothing but sleep. Such a second shows in the
// window's mean; the median second is what the processes themselves cost. Both are printed.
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

double percent (double cpuSeconds, Clock::duration window)
{
    return 100.0 * cpuSeconds / std::chrono::duration<double> (window).count();
}

double median (std::vector<double> values)
{
    std::sort (values.begin(), values.end());
    const auto n = values.size();
    return n == 0 ? 0.0 : (n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2);
}

// What some processes cost over a window: each one's mean, and the median of the seconds of all
// of them together (% of one core).
struct Window
{
    std::vector<double> mean;
    double medianSecond = 0;
};

Window measureWindow (const std::vector<pid_t>& pids, int seconds)
{
    auto read = [&]
    {
        std::vector<double> cpu;
        for (pid_t pid : pids)
            cpu.push_back (benchhost::processCpuSeconds (pid));
        return cpu;
    };
    const auto start = Clock::now();
    const auto first = read();
    auto previous = first;
    auto previousTime = start;
    std::vector<double> secondsTogether;
    for (int second = 1; second <= seconds; ++second)
    {
        std::this_thread::sleep_until (start + std::chrono::seconds (second));
        const auto now = Clock::now();
        const auto cpu = read();
        double together = 0;
        for (std::size_t i = 0; i < pids.size(); ++i)
            together += cpu[i] - previous[i];
        secondsTogether.push_back (percent (together, now - previousTime));
        previous = cpu;
        previousTime = now;
    }
    Window window;
    for (std::size_t i = 0; i < pids.size(); ++i)
        window.mean.push_back (percent (previous[i] - first[i], previousTime - start));
    window.medianSecond = median (secondsTogether);
    return window;
}

struct Result
{
    std::string build;
    double hostAlone = 0, hostAloneMedian = 0; // % of one core
    double hostWithLink = 0, probe = 0;        // % of one core
    double togetherMedian = 0;                 // the median second of both, % of one core
    std::map<std::string, double> threads;     // velhost's, with the link, % of one core
};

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
        const auto alone = measureWindow ({host.pid}, seconds);
        result.hostAlone = alone.mean[0];
        result.hostAloneMedian = alone.medianSecond;

        benchhost::Probe probe (bin, host.system, seconds + 10);
        std::this_thread::sleep_for (std::chrono::seconds (2));
        const auto start = Clock::now();
        const auto threadsStart = benchhost::threadCpuSeconds (host.pid);
        const auto withLink = measureWindow ({host.pid, probe.pid}, seconds);
        const auto window = Clock::now() - start;
        result.hostWithLink = withLink.mean[0];
        result.probe = withLink.mean[1];
        result.togetherMedian = withLink.medianSecond;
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
    double togetherMedian = 0;   // the median second of both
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
    const auto window = measureWindow ({pair.hostPid, pair.clientPid}, seconds);
    return {window.mean[0], window.mean[1], window.medianSecond};
}
} // namespace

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
                 "asioprobe | added by the link | host + asioprobe, median second | added, median seconds "
                 "|\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& r : results)
        std::printf ("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", r.build.c_str(),
                     r.hostAlone, r.hostWithLink, r.probe, r.hostWithLink + r.probe,
                     r.hostWithLink + r.probe - r.hostAlone, r.togetherMedian, r.togetherMedian - r.hostAloneMedian);
    for (const auto& f : floors)
        std::printf ("| the floor: the same three hand-offs a period between two processes, no work | | %.2f %% | "
                     "%.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n",
                     f.host, f.client, f.host + f.client, f.host + f.client, f.togetherMedian, f.togetherMedian);

    if (rounds > 1)
    {
        std::printf ("\nMedians over the rounds (%% of one core):\n\n| build | host + asioprobe | added by the link | "
                     "host + asioprobe, median second | added, median seconds |\n|---|---|---|---|---|\n");
        for (const std::string build : {"before", "after", "this build"})
        {
            std::vector<double> together, added, togetherSecond, addedSecond;
            for (const auto& r : results)
                if (r.build == build)
                {
                    together.push_back (r.hostWithLink + r.probe);
                    added.push_back (r.hostWithLink + r.probe - r.hostAlone);
                    togetherSecond.push_back (r.togetherMedian);
                    addedSecond.push_back (r.togetherMedian - r.hostAloneMedian);
                }
            if (!together.empty())
                std::printf ("| %s | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", build.c_str(), median (together),
                             median (added), median (togetherSecond), median (addedSecond));
        }
        std::vector<double> floorTotals, floorSeconds;
        for (const auto& f : floors)
        {
            floorTotals.push_back (f.host + f.client);
            floorSeconds.push_back (f.togetherMedian);
        }
        std::printf ("| the floor | %.2f %% | %.2f %% | %.2f %% | %.2f %% |\n", median (floorTotals),
                     median (floorTotals), median (floorSeconds), median (floorSeconds));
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
