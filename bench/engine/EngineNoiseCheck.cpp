// The microphone's noise reducer in the whole system: noisy speech from the host's microphone
// through engineprobe to the Windows capture endpoint, recorded once with the noise reducer off and
// once on, in one run, for a fan and for brown noise, measured with the noise reducer's quality measures against the
// clean speech. Prints a Markdown table.
//
//     engine_noise_check [work folder]
#include "NoiseMaker.h"
#include "NoiseShaping.h"
#include "QualityMetrics.h"
#include "SpeechCorpus.h"

#include <HostClient.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Declared for posix_spawn, which passes this process's environment on to each child.
extern char** environ;

using namespace vel::denoise::bench;
namespace fs = std::filesystem;

namespace
{
// Every signal here is at this rate: the speech, the noises, the WAV files written and the metric
// calls.
constexpr double rate = 48000.0;

// Runs arguments[0] as a path, since posix_spawn does not search PATH. Returns the child's pid, or
// -1 when the spawn fails.
pid_t spawn (const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (auto& a : arguments)
        argv.push_back (const_cast<char*> (a.c_str()));
    argv.push_back (nullptr);
    pid_t pid = -1;
    return posix_spawn (&pid, argv[0], nullptr, nullptr, argv.data(), environ) == 0 ? pid : -1;
}

// A transport error and a nonzero exit code both count as failure, and both are printed to stderr.
// Only captureThroughEngine acts on the result.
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
    // Starts with one second (48000 samples) of silence, and each sentence is followed by another
    // second, so the three sentences sit among four silent seconds.
    std::vector<float> out ((std::size_t) rate, 0.0f);
    for (const auto& [voice, text] : lines)
    {
        const auto spoken = corpus.speak (voice, text, rate);
        out.insert (out.end(), spoken.begin(), spoken.end());
        out.insert (out.end(), (std::size_t) rate, 0.0f);
    }
    return out;
}

// Energy in dB of x after a band filter: the part below 100 Hz (rumble) or 300 Hz..3.4 kHz (the
// voice's core band). Needs no alignment, so it holds whatever the alignment above makes of a
// recording.
double bandEnergyDb (std::vector<float> x, bool rumble)
{
    // Running each filter twice cascades it for a steeper edge.
    if (rumble)
    {
        shaping::lowPass (x, rate, 100.0);
        shaping::lowPass (x, rate, 100.0);
    }
    else
    {
        shaping::highPass (x, rate, 300.0);
        shaping::highPass (x, rate, 300.0);
        shaping::lowPass (x, rate, 3400.0);
        shaping::lowPass (x, rate, 3400.0);
    }
    // The tiny floor keeps log10 finite when x is all zeros. The value is total energy, not a mean
    // per sample.
    double sum = 1.0e-20;
    for (float s : x)
        sum += (double) s * s;
    return 10.0 * std::log10 (sum);
}

// What the capture endpoint recorded of the noisy speech in noisyFile, with engineprobe running as
// given.
std::vector<float> captureThroughEngine (const fs::path& bin, const fs::path& system, const fs::path& folder,
                                         const fs::path& noisyFile, const std::string& denoise, double seconds)
{
    // engineprobe is told to run for 120 s, longer than any one recording, and is stopped with
    // SIGTERM once the capture has been read.
    const auto probe = spawn (
        {(bin / "engineprobe").string(), "--system-dir", system.string(), "--denoise", denoise, "--seconds", "120"});
    // Gives the probe time to load its components and open the device before the microphone file
    // is switched in.
    std::this_thread::sleep_for (std::chrono::milliseconds (2500));
    // The name combines the noise file's stem and the denoise state, for example
    // capture-noisy-fan-denoise-on.wav, so the four recordings stay apart in the work folder.
    const auto recording = folder / ("capture-" + noisyFile.stem().string() + "-denoise-" + denoise + ".wav");
    std::vector<float> captured;
    // The file becomes the microphone source and the recording is requested right after, so the
    // two start close together. If either request fails, captured stays empty, and main later
    // reports the run as short.
    if (control (system, {"mic", "file", noisyFile.string()}) &&
        control (system, {"record", "capture", recording.string(), std::to_string (seconds)}))
    {
        double recordedRate = 0;
        captured = readWav (recording, recordedRate);
    }
    // Silences the microphone whatever happened above, so the next probe starts from a quiet
    // source.
    control (system, {"mic", "silence"});
    ::kill (probe, SIGTERM);
    ::waitpid (probe, nullptr, 0);
    // Gives the host a moment after the probe has exited before the next capture starts.
    std::this_thread::sleep_for (std::chrono::milliseconds (300));
    return captured;
}
} // namespace

int main (int argc, char** argv)
{
    // velhost and engineprobe are expected in the same folder as this executable, which is found
    // through /proc.
    const auto bin = fs::canonical ("/proc/self/exe").parent_path();
    const fs::path folder = argc > 1 ? fs::path (argv[1]) : fs::temp_directory_path() / "vel-engine-noise-check";
    fs::create_directories (folder);
    const auto system = folder / "system";

    // A fan (broadband with a blade tone) and brown noise (rumble below the voice), both at 5 dB SNR.
    const char* const noiseNames[] = {"fan", "brown"};
    std::vector<float> clean;
    std::vector<std::vector<float>> noisy;
    try
    {
        SpeechCorpus corpus (folder / "speech");
        clean = speech (corpus);
        // Both noises use seed 7 and are mixed at 5 dB SNR against the clean speech.
        noisy.push_back (mixAtSnr (clean, noise::fan (rate, clean.size(), 7), 5.0));
        noisy.push_back (mixAtSnr (clean, noise::brown (rate, clean.size(), 7), 5.0));
        for (size_t n = 0; n < noisy.size(); ++n)
            writeWav (folder / ("noisy-" + std::string (noiseNames[n]) + ".wav"), noisy[n], (int) rate);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "engine noise check: %s\n", e.what());
        return 1;
    }
    // Records 0.3 s beyond the speech, so that its delayed end still lands in the recording.
    const double seconds = (double) clean.size() / rate + 0.3;

    const auto host = spawn ({(bin / "velhost").string(), "serve", "--system-dir", system.string(), "--state-dir",
                              (folder / "state").string()});
    // Waits up to 100 × 50 ms = 5 s for the host. The run goes on even if the host never answers,
    // and the short-recording check below catches that case.
    for (int i = 0; i < 100 && !vel::host::hostIsRunning (system); ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (50));
    std::this_thread::sleep_for (std::chrono::milliseconds (500));

    std::vector<std::vector<float>> off, on;
    for (size_t n = 0; n < noisy.size(); ++n)
    {
        const auto file = folder / ("noisy-" + std::string (noiseNames[n]) + ".wav");
        off.push_back (captureThroughEngine (bin, system, folder, file, "off", seconds));
        on.push_back (captureThroughEngine (bin, system, folder, file, "on", seconds));
    }
    control (system, {"shutdown"});
    ::waitpid (host, nullptr, 0);

    // A recording shorter than half the clean speech counts as failed; with 15 s of clean speech,
    // for example, anything under 7.5 s.
    for (size_t n = 0; n < noisy.size(); ++n)
        if (off[n].size() < clean.size() / 2 || on[n].size() < clean.size() / 2)
        {
            std::fprintf (stderr, "engine noise check: the capture recordings came out short\n");
            return 1;
        }

    std::printf (
        "| noisy speech (5 dB SNR) at the capture endpoint | pause attenuation | segmental SNR | "
        "speech distortion (LSD) | delay | below 100 Hz against the input | 300 Hz - 3.4 kHz against the input |\n"
        "|---|---|---|---|---|---|---|\n");
    auto row = [&] (const std::string& name, const std::vector<float>& noisyInput, const std::vector<float>& captured)
    {
        // Searches for a delay of up to 0.2 s (9600 samples). Advancing the capture by it and then
        // cutting or zero-padding to the clean length lines it up sample by sample for the aligned
        // metrics.
        const int delay = QualityMetrics::estimateDelay (clean, captured, rate, (int) (0.2 * rate));
        auto aligned = advance (captured, delay);
        aligned.resize (clean.size(), 0.0f);
        // The delay column converts samples to ms, so 480 samples print as 10.0 ms. The two band
        // columns compare the unaligned capture with the noisy input.
        std::printf ("| %s | %.1f dB | %.2f dB | %.2f dB | %.1f ms | %+.1f dB | %+.1f dB |\n", name.c_str(),
                     QualityMetrics::pauseAttenuation (clean, noisyInput, aligned, rate),
                     QualityMetrics::segmentalSnr (clean, aligned, rate),
                     QualityMetrics::speechDistortion (clean, noisyInput, aligned, rate), 1000.0 * delay / rate,
                     bandEnergyDb (captured, true) - bandEnergyDb (noisyInput, true),
                     bandEnergyDb (captured, false) - bandEnergyDb (noisyInput, false));
    };
    for (size_t n = 0; n < noisy.size(); ++n)
    {
        row (std::string (noiseNames[n]) + ", engineprobe --denoise off", noisy[n], off[n]);
        row (std::string (noiseNames[n]) + ", engineprobe --denoise on", noisy[n], on[n]);
    }
    std::printf ("(pause attenuation: the noise in the speech pauses against the noisy input; the recordings start "
                 "within a transfer of the microphone file and are aligned by cross-correlation)\n");
    return 0;
}
