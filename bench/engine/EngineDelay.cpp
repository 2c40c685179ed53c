// The microphone's delay to the Windows capture endpoint through the effect engine (engineprobe,
// noise reducer off and on), side by side in one run with the same path through asioprobe, the
// driver's own path without any link, and one USB transfer (5 ms at usbbuf 5, 48 kHz).
//
// A host with the real driver runs in the background. The microphone plays a click at a known place
// in a file while the capture endpoint is recorded from the same moment; the click's place in the
// recording is the delay. Each path is measured several times and the median reported, since a
// recording starts anywhere within one transfer.
#include <HostClient.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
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
constexpr int measurements = 7;

void putLe (std::ofstream& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.put ((char) ((value >> (8 * i)) & 0xFF));
}

// One second of silence with a 4 ms burst of 1 kHz at clickAt, mono 16-bit. The burst is long
// enough to pass the noise reducer, which keeps tones and takes away steady noise.
void writeClickFile (const fs::path& path)
{
    std::vector<std::int16_t> samples (sampleRate, 0);
    const int start = (int) (clickAt * sampleRate);
    for (int i = 0; i < sampleRate / 250; ++i)
        samples[(std::size_t) (start + i)] =
            (std::int16_t) (24000 * std::sin (2 * M_PI * 1000.0 * i / sampleRate + M_PI / 2));

    std::ofstream out (path, std::ios::binary);
    const auto dataBytes = (std::uint32_t) samples.size() * 2;
    out.write ("RIFF", 4);
    putLe (out, 36 + dataBytes, 4);
    out.write ("WAVEfmt ", 8);
    putLe (out, 16, 4);
    putLe (out, 1, 2);
    putLe (out, 1, 2);
    putLe (out, sampleRate, 4);
    putLe (out, sampleRate * 2, 4);
    putLe (out, 2, 2);
    putLe (out, 16, 2);
    out.write ("data", 4);
    putLe (out, dataBytes, 4);
    out.write (reinterpret_cast<const char*> (samples.data()), dataBytes);
}

// The first frame of a 16-bit stereo WAV recording whose first channel passes a sixth of full scale.
long firstClickFrame (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<char> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (bytes.size() < 44)
        return -1;
    std::uint16_t channels = 0;
    std::memcpy (&channels, bytes.data() + 22, 2);
    for (std::size_t at = 12; at + 8 <= bytes.size();)
    {
        std::uint32_t size = 0;
        std::memcpy (&size, bytes.data() + at + 4, 4);
        if (std::memcmp (bytes.data() + at, "data", 4) == 0)
        {
            const auto* samples = reinterpret_cast<const std::int16_t*> (bytes.data() + at + 8);
            const std::size_t frames = std::min<std::size_t> (size, bytes.size() - at - 8) / (2u * channels);
            for (std::size_t f = 0; f < frames; ++f)
                if (std::abs (samples[f * channels]) > 5400)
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
    return posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

bool control (const fs::path& system, const std::vector<std::string>& verb)
{
    std::string error;
    const auto reply = vel::host::sendHostControl (system, verb, error);
    if (!error.empty() || reply.exitCode != 0)
    {
        std::fprintf (stderr, "velhost %s: %s%s", verb[0].c_str(), error.c_str(), reply.text.c_str());
        return false;
    }
    return true;
}

struct Delay
{
    double median = NAN, low = NAN, high = NAN;
    int found = 0;
};

Delay measure (const fs::path& system, const fs::path& folder)
{
    std::vector<double> delays;
    for (int i = 0; i < measurements; ++i)
    {
        const auto recording = folder / ("capture-" + std::to_string (i) + ".wav");
        // The click file starts from its beginning when it becomes the source, and the recording is
        // asked for right after: both start within a millisecond of each other.
        if (!control (system, {"mic", "file", (folder / "click.wav").string()}) ||
            !control (system, {"record", "capture", recording.string(), "0.8"}))
            continue;
        if (const auto frame = firstClickFrame (recording); frame >= 0)
            delays.push_back (1000.0 * ((double) frame / sampleRate - clickAt));
    }
    Delay delay;
    delay.found = (int) delays.size();
    if (delays.empty())
        return delay;
    std::sort (delays.begin(), delays.end());
    delay.median = delays[delays.size() / 2];
    delay.low = delays.front();
    delay.high = delays.back();
    return delay;
}

Delay measureWhileRunning (const fs::path& system, const fs::path& folder, std::vector<std::string> program)
{
    const auto pid = spawn (program);
    if (pid < 0)
        return {};
    std::this_thread::sleep_for (std::chrono::milliseconds (2500)); // components loaded, device open
    const auto delay = measure (system, folder);
    ::kill (pid, SIGTERM);
    ::waitpid (pid, nullptr, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300)); // the link detaches
    return delay;
}
} // namespace

int main()
{
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    char pattern[] = "/tmp/velenginedelay-XXXXXX";
    const fs::path folder = ::mkdtemp (pattern);
    const auto system = folder / "system";
    writeClickFile (folder / "click.wav");

    const auto host = spawn ({(bin / "velhost").string(), "serve", "--system-dir", system.string(), "--state-dir",
                              (folder / "state").string()});
    for (int i = 0; i < 100 && !vel::host::hostIsRunning (system); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const bool ready = vel::host::hostIsRunning (system);
    std::this_thread::sleep_for (std::chrono::milliseconds (500)); // the headset is published

    Delay direct, asio, engineOff, engineOn;
    if (ready)
    {
        direct = measure (system, folder);
        asio = measureWhileRunning (
            system, folder, {(bin / "asioprobe").string(), "--system-dir", system.string(), "run", "--seconds", "60"});
        const std::vector<std::string> probe = {
            (bin / "engineprobe").string(), "--system-dir", system.string(), "--seconds", "60", "--denoise"};
        auto withDenoise = [&] (const char* state)
        {
            auto arguments = probe;
            arguments.push_back (state);
            return measureWhileRunning (system, folder, arguments);
        };
        engineOff = withDenoise ("off");
        engineOn = withDenoise ("on");
        control (system, {"shutdown"});
    }
    ::waitpid (host, nullptr, 0);
    fs::remove_all (folder);
    if (!ready)
    {
        std::fprintf (stderr, "engine delay: the host did not start\n");
        return 1;
    }

    auto row = [&] (const char* name, const Delay& d)
    {
        if (d.found == 0)
            std::printf ("| %s | no click found | | |\n", name);
        else
            std::printf ("| %s | %.1f ms | %.1f .. %.1f ms | %+.1f ms |\n", name, d.median, d.low, d.high,
                         d.median - direct.median);
    };
    std::printf ("| microphone to capture endpoint, 48 kHz, usbbuf 5 | median | range | beyond the driver alone |\n"
                 "|---|---|---|---|\n");
    std::printf ("| one USB transfer (the floor of this design) | 5.0 ms | | |\n");
    row ("driver alone, no link", direct);
    row ("through asioprobe (ASIO link)", asio);
    row ("through engineprobe, noise reducer off", engineOff);
    row ("through engineprobe, noise reducer on", engineOn);
    std::printf ("(%d clicks per path; a single path's value is uncertain by up to one transfer, differences less)\n",
                 measurements);
    return direct.found > 0 && asio.found > 0 && engineOff.found > 0 ? 0 : 1;
}
