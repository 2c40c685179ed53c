// The end-to-end delay of the audio link: from a microphone sample to the Windows capture endpoint,
// through an ASIO host (asioprobe) at 48 kHz and "usbbuf" 5, beside the same measurement without the
// link (the driver's direct path) and beside one USB transfer, the physical floor of this design;
// on an idle machine and with a spinning process per core, in the same run.
//
// A host with the real driver runs in the background. The microphone plays a click and the capture
// endpoint is recorded as a timed recording: the host says on its bus clock when the click's file
// began to be heard and when each frame of the recording (one microphone transfer long) reached the
// endpoint, so the delay is the time the click's frame reached the endpoint less the time the click
// was spoken, whenever the recording began. Where a click falls in its microphone transfer moves
// that by up to a transfer, so what the link adds is counted click by click from the end of the
// transfer that carried the click. (Placing the click by its position in the recording alone, as an
// older host allows, depends on where in a transfer the recording began and on how long the request
// for it took: that is the "position" method, kept for builds whose host cannot time a recording;
// it reads one transfer's worth of microphone samples as already spoken, so its direct path comes
// out at or below zero.) Each path is measured several times; the table gives the median and the
// worst. With --before DIR, the velhost and asioprobe of another build's bin folder are measured
// the same way in the same run, for a before-and-after table.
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
#include <optional>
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

// What a timed recording's .timing file says: when the microphone's source began (bus time of its
// first sample), and for each frame the frames recorded up to its end and when it reached the
// endpoint, in microseconds.
struct Timing
{
    long long heardFrom = -1;
    std::vector<std::pair<long, long long>> frames;
};

bool readTiming (const fs::path& path, Timing& timing)
{
    std::ifstream in (path);
    std::string word;
    while (in >> word)
    {
        if (word == "microphone-heard-from")
        {
            std::string value;
            in >> value;
            if (value != "unknown")
                timing.heardFrom = std::atoll (value.c_str());
        }
        else if (word == "frames")
        {
            long frames = 0;
            long long at = 0;
            std::string atWord;
            if (in >> frames >> atWord >> at)
                timing.frames.emplace_back (frames, at);
        }
        else
            std::getline (in, word);
    }
    return timing.heardFrom >= 0 && !timing.frames.empty();
}

// When the recording's frame `frame` reached the endpoint: the completion of the frame that holds it.
std::optional<long long> reachedAt (const Timing& timing, long frame)
{
    for (const auto& [framesSoFar, at] : timing.frames)
        if (framesSoFar > frame)
            return at;
    return std::nullopt;
}

// When the microphone transfer that carried the sample spoken at `spoken` ended: the first frame
// completion at or after the end of the sample's 1 ms packet. Every frame of a timed recording
// completes when a microphone transfer ends (the mixer runs then), whichever path it came by.
std::optional<long long> carriedUntil (const Timing& timing, double spoken)
{
    constexpr double packet = 1000.0, rounding = 50.0; // microseconds
    for (const auto& [framesSoFar, at] : timing.frames)
        if ((double) at >= spoken + packet - rounding)
            return at;
    return std::nullopt;
}

// Of sorted values; NAN when there are none.
double medianOf (const std::vector<double>& sorted)
{
    return sorted.empty() ? NAN : sorted[sorted.size() / 2];
}

double worstOf (const std::vector<double>& sorted)
{
    return sorted.empty() ? NAN : sorted.back();
}

struct Delays
{
    std::vector<double> ms;
    // Timed only: from the end of the microphone transfer that carried the click to the click at the
    // endpoint. Where the click fell in its transfer no longer counts, so two paths compare click by
    // click although each click falls elsewhere.
    std::vector<double> afterTransfer;
    double median() const { return medianOf (ms); }
    double worst() const { return worstOf (ms); }
};

// Whether the host of `bin` times its recordings; older ones refuse the word.
bool hostTimesRecordings (const fs::path& system, const fs::path& folder)
{
    std::string error;
    const auto probe = folder / "probe.wav";
    auto reply = vel::host::sendHostControl (system, {"record", "capture", probe.string(), "0.01", "timed"}, error);
    return error.empty() && reply.exitCode == 0 && fs::exists (fs::path (probe.string() + ".timing"));
}

Delays measure (const fs::path& system, const fs::path& folder, int count, bool timed)
{
    Delays delays;
    for (int i = 0; i < count; ++i)
    {
        const auto recording = folder / ("capture-" + std::to_string (i) + ".wav");
        // The click file restarts from its beginning when it becomes the source, and the host hears
        // it from that moment; the recording is asked for right after.
        std::vector<std::string> record{"record", "capture", recording.string(), "0.8"};
        if (timed)
            record.push_back ("timed");
        if (!benchhost::control (system, {"mic", "file", (folder / "click.wav").string()}) ||
            !benchhost::control (system, record))
            continue;
        const auto frame = firstClickFrame (recording);
        if (frame < 0)
            continue;
        if (!timed)
        {
            delays.ms.push_back (1000.0 * ((double) frame / sampleRate - clickAt));
            continue;
        }
        Timing timing;
        if (!readTiming (fs::path (recording.string() + ".timing"), timing))
            continue;
        // The click is the file's sample clickAt * rate: spoken that long after the file's first one.
        const auto spoken = (double) timing.heardFrom + 1e6 * clickAt;
        const auto reached = reachedAt (timing, frame);
        const auto carried = carriedUntil (timing, spoken);
        if (!reached || !carried)
            continue;
        delays.ms.push_back (((double) *reached - spoken) / 1000.0);
        delays.afterTransfer.push_back ((double) (*reached - *carried) / 1000.0);
    }
    std::sort (delays.ms.begin(), delays.ms.end());
    std::sort (delays.afterTransfer.begin(), delays.afterTransfer.end());
    return delays;
}

struct Row
{
    std::string build, machine;
    Delays direct, throughLink;
    bool timed = false;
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
            row.timed = hostTimesRecordings (host.system, folder);
            row.direct = measure (host.system, folder, count, row.timed);
            benchhost::Probe probe (bin, host.system, 60 + 2 * count);
            std::this_thread::sleep_for (std::chrono::seconds (1));
            row.throughLink = measure (host.system, folder, count, row.timed);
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
    std::printf ("| build | machine | method | driver alone: median | worst | through asioprobe: median | worst | added by "
                 "the link: median | worst |\n|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& row : rows)
    {
        // Timed: each click's time after the transfer that carried it, so the added figures hold no
        // more than what the link adds. Position: a click's place, uncertain by up to a transfer.
        const auto& direct = row.timed ? row.direct.afterTransfer : row.direct.ms;
        const auto& link = row.timed ? row.throughLink.afterTransfer : row.throughLink.ms;
        const double addedMedian = medianOf (link) - medianOf (direct);
        const double addedWorst = worstOf (link) - medianOf (direct);
        std::printf ("| %s | %s | %s | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms | %.1f ms |\n", row.build.c_str(),
                     row.machine.c_str(), row.timed ? "timed" : "position", row.direct.median(), row.direct.worst(),
                     row.throughLink.median(), row.throughLink.worst(), addedMedian, addedWorst);
    }
    // A click missing from its recording (a host that loses audio, a recording that failed) is left
    // out of the figures; say so rather than let a short or empty column pass for a measurement.
    for (const auto& row : rows)
    {
        const std::pair<const char*, const Delays*> paths[] = {{"the driver alone", &row.direct},
                                                               {"through asioprobe", &row.throughLink}};
        for (const auto& [path, delays] : paths)
            if ((int) delays->ms.size() < count)
                std::printf ("(%s, %s, %s: the click was found in %zu of %d recordings)\n", row.build.c_str(),
                             row.machine.c_str(), path, delays->ms.size(), count);
    }
    std::printf ("(driver alone, through asioprobe: from the click spoken to its frame at the endpoint, which varies "
                 "by up to a transfer with where the click falls in its microphone transfer; added = through the link "
                 "minus the driver's direct path, timed: each click counted from the end of the transfer that carried "
                 "it, worst = the slowest click through the link against the direct path's median; position: the "
                 "click's place in a recording asked for right after it, uncertain by up to a transfer)\n");
    return ok ? 0 : 1;
}
