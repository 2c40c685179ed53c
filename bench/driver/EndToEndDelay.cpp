// The end-to-end delay of the audio link: from a microphone sample to the Windows capture endpoint,
// through an ASIO host (asioprobe) at 48 kHz and "usbbuf" 5, beside the same measurement without the
// link (the driver's direct path) and beside one USB transfer, the physical floor of this design.
//
// A host with the real driver runs in the background. The microphone plays a click at a known time
// and the capture endpoint is recorded from the same moment (both asked for within a millisecond);
// the click's place in the recording is the delay. Each path is measured several times and the
// median reported, since the start of a recording falls anywhere within one transfer.
#include <HostClient.h>
#include <SystemFolders.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace
{
namespace fs = std::filesystem;

constexpr int sampleRate = 48000;
constexpr double clickAt = 0.300; // seconds into the microphone file
constexpr int measurements = 5;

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
        samples[(std::size_t) (start + i)] = (std::int16_t) (16000 * std::sin (2 * M_PI * 1000.0 * i / sampleRate) + (i == 0 ? 16000 : 0));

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

pid_t spawn (const std::vector<std::string>& arguments)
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

bool control (const fs::path& system, std::vector<std::string> verb)
{
    std::string error;
    auto reply = vel::host::sendHostControl (system, verb, error);
    if (! error.empty() || reply.exitCode != 0)
    {
        std::fprintf (stderr, "velhost %s: %s%s", verb[0].c_str(), error.c_str(), reply.text.c_str());
        return false;
    }
    return true;
}

// Median delay in milliseconds of `count` measurements, or NaN when none succeeded.
double measure (const fs::path& system, const fs::path& folder)
{
    std::vector<double> delays;
    for (int i = 0; i < measurements; ++i)
    {
        const auto recording = folder / ("capture-" + std::to_string (i) + ".wav");
        // The click file restarts from its beginning when it becomes the source; the recording is
        // asked for right after, so both start within a millisecond of each other.
        if (! control (system, { "mic", "file", (folder / "click.wav").string() })
            || ! control (system, { "record", "capture", recording.string(), "0.8" }))
            continue;
        const auto frame = firstClickFrame (recording);
        if (frame >= 0)
            delays.push_back (1000.0 * ((double) frame / sampleRate - clickAt));
    }
    if (delays.empty())
        return NAN;
    std::sort (delays.begin(), delays.end());
    return delays[delays.size() / 2];
}
} // namespace

int main (int argc, char** argv)
{
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    char pattern[] = "/tmp/veldelay-XXXXXX";
    const fs::path folder = ::mkdtemp (pattern);
    const auto system = folder / "system";
    writeClickFile (folder / "click.wav");

    const auto host = spawn ({ (bin / "velhost").string(), "serve", "--system-dir", system.string(), "--state-dir",
                               (folder / "state").string() });
    for (int i = 0; i < 100 && ! vel::host::hostIsRunning (system); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));

    const bool ready = vel::host::hostIsRunning (system);
    double direct = NAN, throughAsio = NAN;
    if (ready)
    {
        direct = measure (system, folder);

        const auto probe = spawn ({ (bin / "asioprobe").string(), "--system-dir", system.string(), "run", "--seconds", "30" });
        std::this_thread::sleep_for (std::chrono::seconds (1));
        throughAsio = measure (system, folder);
        ::kill (probe, SIGTERM);
        ::waitpid (probe, nullptr, 0);
        control (system, { "shutdown" });
    }
    ::waitpid (host, nullptr, 0);
    fs::remove_all (folder);

    if (! ready)
    {
        std::fprintf (stderr, "end-to-end delay: the host did not start\n");
        return 1;
    }

    const double transferMs = 5.0; // "usbbuf" 5: five 1 ms packets per transfer at 48 kHz
    std::printf ("| path (48 kHz, usbbuf 5) | microphone to capture endpoint |\n|---|---|\n");
    std::printf ("| one USB transfer (floor) | %.1f ms |\n", transferMs);
    std::printf ("| driver alone, no link | %.1f ms |\n", direct);
    std::printf ("| through asioprobe (ASIO link) | %.1f ms |\n", throughAsio);
    // Where a recording starts within a transfer shifts both paths alike; their difference does not.
    std::printf ("| added by the link and the ASIO host | %.1f ms |\n", throughAsio - direct);
    std::printf ("(each path the median of %d clicks; a single path's value is uncertain by up to one transfer)\n",
                 measurements);
    (void) argc;
    (void) argv;
    return std::isnan (direct) || std::isnan (throughAsio) ? 1 : 0;
}
