// The microphone's noise reducer in the whole system: noisy speech from the host's microphone
// through engineprobe to the Windows capture endpoint, recorded once with the noise reducer off and
// once on, in one run, measured with the noise reducer's quality measures against the clean speech.
// Prints a Markdown table.
//
//     engine_noise_check [work folder]
#include "NoiseMaker.h"
#include "QualityMetrics.h"
#include "SpeechCorpus.h"

#include <HostClient.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

using namespace vel::denoise::bench;
namespace fs = std::filesystem;

namespace
{
constexpr double rate = 48000.0;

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

// Speech with a second of silence before, between and after the sentences.
std::vector<float> speech (SpeechCorpus& corpus)
{
    const std::pair<const char*, const char*> lines[] = {
        {"en-us", "Can you hear me now? I think the microphone is finally working properly."},
        {"en-gb+f3", "Please send the quarterly figures to Sarah before the meeting on Thursday."},
        {"en-us+m5", "We should move the deadline, because the test results arrived late."},
    };
    std::vector<float> out ((std::size_t) rate, 0.0f);
    for (const auto& [voice, text] : lines)
    {
        const auto spoken = corpus.speak (voice, text, rate);
        out.insert (out.end(), spoken.begin(), spoken.end());
        out.insert (out.end(), (std::size_t) rate, 0.0f);
    }
    return out;
}

// What the capture endpoint recorded of the noisy speech, with engineprobe running as given.
std::vector<float> captureThroughEngine (const fs::path& bin, const fs::path& system, const fs::path& folder,
                                         const std::string& denoise, double seconds)
{
    const auto probe = spawn (
        {(bin / "engineprobe").string(), "--system-dir", system.string(), "--denoise", denoise, "--seconds", "120"});
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    const auto recording = folder / ("capture-denoise-" + denoise + ".wav");
    std::vector<float> captured;
    if (control (system, {"mic", "file", (folder / "noisy.wav").string()}) &&
        control (system, {"record", "capture", recording.string(), std::to_string (seconds)}))
    {
        double recordedRate = 0;
        captured = readWav (recording, recordedRate);
    }
    control (system, {"mic", "silence"});
    ::kill (probe, SIGTERM);
    ::waitpid (probe, nullptr, 0);
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    return captured;
}
} // namespace

int main (int argc, char** argv)
{
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    const fs::path folder = argc > 1 ? fs::path (argv[1]) : fs::temp_directory_path() / "vel-engine-noise-check";
    fs::create_directories (folder);
    const auto system = folder / "system";

    std::vector<float> clean, noisy;
    try
    {
        SpeechCorpus corpus (folder / "speech");
        clean = speech (corpus);
        noisy = mixAtSnr (clean, noise::fan (rate, clean.size(), 7), 5.0);
        writeWav (folder / "noisy.wav", noisy, (int) rate);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "engine noise check: %s\n", e.what());
        return 1;
    }
    const double seconds = (double) clean.size() / rate + 0.3;

    const auto host = spawn ({(bin / "velhost").string(), "serve", "--system-dir", system.string(), "--state-dir",
                              (folder / "state").string()});
    for (int i = 0; i < 100 && !vel::host::hostIsRunning (system); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    const auto off = captureThroughEngine (bin, system, folder, "off", seconds);
    const auto on = captureThroughEngine (bin, system, folder, "on", seconds);
    control (system, {"shutdown"});
    ::waitpid (host, nullptr, 0);

    if (off.size() < clean.size() / 2 || on.size() < clean.size() / 2)
    {
        std::fprintf (stderr, "engine noise check: the capture recordings came out short\n");
        return 1;
    }

    std::printf ("| noisy speech (fan noise, 5 dB SNR) at the capture endpoint | pause attenuation | segmental SNR | "
                 "speech distortion (LSD) | delay |\n|---|---|---|---|---|\n");
    auto row = [&] (const char* name, const std::vector<float>& captured)
    {
        const int delay = QualityMetrics::estimateDelay (clean, captured, rate, (int) (0.2 * rate));
        auto aligned = advance (captured, delay);
        aligned.resize (clean.size(), 0.0f);
        std::printf ("| %s | %.1f dB | %.2f dB | %.2f dB | %.1f ms |\n", name,
                     QualityMetrics::pauseAttenuation (clean, noisy, aligned, rate),
                     QualityMetrics::segmentalSnr (clean, aligned, rate),
                     QualityMetrics::speechDistortion (clean, noisy, aligned, rate), 1000.0 * delay / rate);
    };
    row ("engineprobe --denoise off", off);
    row ("engineprobe --denoise on", on);
    std::printf ("(pause attenuation: the noise in the speech pauses against the noisy input; the recordings start "
                 "within a transfer of the microphone file and are aligned by cross-correlation)\n");
    return 0;
}
