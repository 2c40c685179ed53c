// The end-to-end delay of the audio link: from a microphone sample to the Windows capture endpoint,
// through an ASIO host (asioprobe) at 48 kHz and "usbbuf" 5, beside the same measurement without the
// link (the driver's direct path) and beside one USB transfer, the physical floor of this design;
// on an idle machine and with a spinning process per core, in the same run.
//
// A host with the real driver runs in the background. The microphone plays a click at a known time
// and the capture endpoint is recorded from the same moment (both asked for within a millisecond);
// the click's place in the recording is the delay. Each path is measured several times; the table
// gives the median and the worst. With --before DIR, the velhost and asioprobe of another build's
// bin folder are measured the same way in the same run, for a before-and-after table.
//
//   end_to_end_delay [--before BIN_DIR] [--measurements N]
#include "BenchLoad.h"
#include "HostProcesses.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
namespace fs = std::filesystem;

constexpr int sampleRate = 48000;
constexpr double clickAt = 0.300; // seconds into the microphone file

void writeLe (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put ((char) ((value >> (8 * i)) & 0xFF));
}

// One second of silence with a 2 ms burst of 1 kHz at clickAt, mono 16-bit.
void writeClickFile (const fs::path& path)
{
    std::vector<std::int16_t> samples (sampleRate, 0);
    const int start = (int) (clickAt * sampleRate);
    for (int i = 0; i < sampleRate / 500; ++i)
        samples[(std::size_t) (start + i)] =
            (std::int16_t) (16000 * std::sin (2 * M_PI * 1000.0 * i / sampleRate) + (i == 0 ? 16000 : 0));

    std::ofstream out (path, std::ios::binary);
    const std::uint32_t dataBytes = (std::uint32_t) samples.size() * 2;
    out.write ("RIFF", 4);
    writeLe (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    writeLe (out, 16, 4);
    writeLe (out, 1, 2);
    writeLe (out, 1, 2);
    writeLe (out, sampleRate, 4);
    writeLe (out, sampleRate * 2, 4);
    writeLe (out, 2, 2);
    writeLe (out, 16, 2);
    out.write ("data", 4);
    writeLe (out, dataBytes, 4);
    out.write (reinterpret_cast<const char*> (samples.data()), dataBytes);
}

// The first frame of a 16-bit WAV recording whose first channel exceeds a quarter of full scale.
long firstClickFrame (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44)
        return -1;
    std::uint16_t channels = 0;
    std::memcpy (&channels, bytes.data() + 22, 2);
    std::size_t at = 12;
    while (at + 8 <= bytes.size())
    {
        std::uint32_t size = 0;
        std::memcpy (&size, bytes.data() + at + 4, 4);
        if (std::memcmp (bytes.data() + at, "data", 4) == 0)
        {
            const auto* samples = reinterpret_cast<const std::int16_t*> (bytes.data() + at + 8);
            const std::size_t frames = std::min<std::size_t> (size, bytes.size() - at - 8) / (2u * channels);
            for (std::size_t f = 0; f < frames; ++f)
                if (std::abs (samples[f * channels]) > 8192)
                    return (long) f;
            return -1;
        }
        at += 8 + size + (size & 1);
    }
    return -1;
}

struct Delays
{
    std::vector<double> ms;
    double median() const { return ms.empty() ? NAN : ms[ms.size() / 2]; }
    double worst() const { return ms.empty() ? NAN : ms.back(); }
};

Delays measure (const fs::path& system, const fs::path& folder, int count)
{
    Delays delays;
    for (int i = 0; i < count; ++i)
    {
        const auto recording = folder / ("capture-" + std::to_string (i) + ".wav");
        // The click file restarts from its beginning when it becomes the source; the recording is
        // asked for right after, so both start within a millisecond of each other.
        if (!benchhost::control (system, {"mic", "file", (folder / "click.wav").string()}) ||
            !benchhost::control (system, {"record", "capture", recording.string(), "0.8"}))
            continue;
        const auto frame = firstClickFrame (recording);
        if (frame >= 0)
            delays.ms.push_back (1000.0 * ((double) frame / sampleRate - clickAt));
    }
    std::sort (delays.ms.begin(), delays.ms.end());
    return delays;
}

struct Row
{
    std::string build, machine;
    Delays direct, throughLink;
};

// Both paths of one build, on fresh folders.
bool measureBuild (const fs::path& bin, const std::string& build, const std::string& machine, int count,
                   std::vector<Row>& rows)
{
    char pattern[] = "/tmp/veldelay-XXXXXX";
    const fs::path folder = ::mkdtemp (pattern);
    writeClickFile (folder / "click.wav");
    Row row{build, machine, {}, {}};
    bool ready = false;
    {
        benchhost::Host host (bin, folder);
        ready = host.running();
        if (ready)
        {
            row.direct = measure (host.system, folder, count);
            benchhost::Probe probe (bin, host.system, 60 + 2 * count);
            std::this_thread::sleep_for (std::chrono::seconds (1));
            row.throughLink = measure (host.system, folder, count);
        }
    }
    fs::remove_all (folder);
    if (!ready)
        std::fprintf (stderr, "end-to-end delay: the host of %s did not start\n", bin.c_str());
    rows.push_back (std::move (row));
    return ready;
}
} // namespace

int main (int argc, char** argv)
{
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    std::string before;
    int count = 9;
    for (int i = 1; i + 1 < argc; ++i)
    {
        if (std::strcmp (argv[i], "--before") == 0)
            before = argv[i + 1];
        if (std::strcmp (argv[i], "--measurements") == 0)
            count = std::max (1, std::atoi (argv[i + 1]));
    }

    struct Build
    {
        fs::path bin;
        std::string name;
    };
    std::vector<Build> builds;
    if (!before.empty())
        builds.push_back ({fs::path (before), "before"});
    builds.push_back ({bin, before.empty() ? "this build" : "after"});

    const auto loadBefore = benchload::loadAverage();
    std::vector<Row> rows;
    bool ok = true;
    for (const auto& build : builds)
        ok = measureBuild (build.bin, build.name, "idle", count, rows) && ok;
    int spinning = 0;
    {
        benchload::Load load;
        spinning = load.processes();
        for (const auto& build : builds)
            ok = measureBuild (build.bin, build.name, "loaded", count, rows) && ok;
    }

    const double transferMs = 5.0; // "usbbuf" 5: five 1 ms packets per transfer at 48 kHz
    std::printf ("(48 kHz, usbbuf 5; one USB transfer, the floor of this design, is %.1f ms; machine load average %s "
                 "when the run began; loaded: %d spinning processes on %u cores; %d clicks per path)\n\n",
                 transferMs, loadBefore.c_str(), spinning, std::thread::hardware_concurrency(), count);
    std::printf ("| build | machine | driver alone: median | worst | through asioprobe: median | worst | added by the "
                 "link: median | worst |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows)
        std::printf ("| %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", row.build.c_str(),
                     row.machine.c_str(), row.direct.median(), row.direct.worst(), row.throughLink.median(),
                     row.throughLink.worst(), row.throughLink.median() - row.direct.median(),
                     row.throughLink.worst() - row.direct.median());
    // Where a recording starts within a transfer shifts every path alike; a single click's value is
    // uncertain by up to one transfer, so "worst" is the worst click through the link against the
    // median of the direct path.
    std::printf ("(added = through the link minus the driver's direct path; worst = the slowest click through the "
                 "link against the direct path's median)\n");
    return ok ? 0 : 1;
}
