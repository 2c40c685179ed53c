// Side-by-side quality comparison of VT-DN with SpeexDSP's and WebRTC's noise suppression on
// speech spoken by espeak-ng and noises made here, at 0, 5 and 10 dB SNR. Prints Markdown tables.
//
//     denoise_quality [work folder] [--ours-only]
//
// The work folder (default: one under the system's temporary folder) receives the spoken WAV files,
// the clean track and our output at 5 dB for listening. --ours-only skips the anchors (for tuning).
#include "NoiseMaker.h"
#include "QualityMetrics.h"
#include "SpeechCorpus.h"
#include "Suppressors.h"

#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace vel::denoise::bench
{
namespace
{
constexpr double rate = 48000.0;

struct Line
{
    const char* voice;
    const char* text;
};

// The talker: one voice per sentence, so the comparison is not tuned to one.
const Line talker[] = {
    {"en-us", "Can you hear me now? I think the microphone is finally working properly."},
    {"en-gb+f3", "Please send the quarterly figures to Sarah before the meeting on Thursday."},
    {"en-us+m5", "The quick brown fox jumps over the lazy dog, and then it runs away."},
    {"en-gb-scotland+f2", "We should move the deadline, because the test results arrived late."},
    {"en-us+f5", "Six thick thistle sticks were stacked beside the shed in the garden."},
};

// Other people talking in the background.
const Line crowd[] = {
    {"en-gb-x-rp+m3", "I was going to say that the coffee machine is broken again today."},
    {"en-029+f4", "Did anybody see where I put the keys to the storage room?"},
    {"en-us+m2", "The train was delayed by twenty minutes because of the weather."},
    {"en-gb+f1", "Let us order lunch now, otherwise it will be too late for the call."},
};

struct Condition
{
    std::string noise;
    double snr;
};

struct Totals
{
    double inSnr = 0, outSnr = 0, pause = 0, distortion = 0;
    int count = 0;
    void add (double i, double o, double p, double d)
    {
        inSnr += i;
        outSnr += o;
        pause += p;
        distortion += d;
        ++count;
    }
};

// CPU time of this thread, so that other work on the machine does not count against a method.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

std::vector<float> withPauses (SpeechCorpus& corpus, const Line* lines, size_t count)
{
    std::vector<float> out ((size_t) (0.5 * rate), 0.0f);
    for (size_t i = 0; i < count; ++i)
    {
        const auto spoken = corpus.speak (lines[i].voice, lines[i].text, rate);
        out.insert (out.end(), spoken.begin(), spoken.end());
        out.insert (out.end(), (size_t) ((0.6 + 0.2 * (double) i) * rate), 0.0f);
    }
    return out;
}

int run (const std::filesystem::path& work, bool oursOnly)
{
    SpeechCorpus corpus (work);
    const auto clean = withPauses (corpus, talker, std::size (talker));
    std::vector<std::vector<float>> crowdVoices;
    for (const auto& line : crowd)
        crowdVoices.push_back (corpus.speak (line.voice, line.text, rate));
    const double seconds = (double) clean.size() / rate;

    const size_t n = clean.size();
    const std::map<std::string, std::vector<float>> noises{
        {"white", noise::white (rate, n, 1)},       {"pink", noise::pink (rate, n, 2)},
        {"hum", noise::hum (rate, n, 3)},           {"fan", noise::fan (rate, n, 4)},
        {"babble", noise::babble (crowdVoices, n)}, {"keyboard", noise::keyboard (rate, n, 6)},
    };
    const double snrs[] = {0.0, 5.0, 10.0};

    std::vector<std::unique_ptr<Suppressor>> methods;
    methods.push_back (makeOurs (0.8f, 0.8f, 0.5f));
    methods.push_back (makeOurs (0.5f, 1.0f, 0.5f));
    if (!oursOnly)
    {
        methods.push_back (makeSpeex (-15));
        methods.push_back (makeSpeex (-30));
        methods.push_back (makeWebRtc (2));
        methods.push_back (makeWebRtc (3));
    }

    writeWav (work / "clean.wav", clean, (int) rate);
    std::printf ("Speech: %zu sentences, %zu voices, %.1f s at 48 kHz; noises: white, pink, hum, fan, babble, "
                 "keyboard; SNR 0, 5, 10 dB. Work folder: %s\n\n",
                 std::size (talker), std::size (talker), seconds, work.string().c_str());

    struct Result
    {
        Totals all;
        std::map<std::string, Totals> byNoise;
        std::map<double, Totals> bySnr;
        double cleanPassSnr = 0, cleanPassDistortion = 0;
        double cpuSeconds = 0, audioSeconds = 0;
        int delay = 0;
    };
    std::vector<Result> results (methods.size());

    for (size_t m = 0; m < methods.size(); ++m)
    {
        auto& r = results[m];
        auto& method = *methods[m];

        const auto cleanOut = method.run (clean);
        r.delay = QualityMetrics::estimateDelay (clean, cleanOut, rate, 2400);
        const auto cleanAligned = advance (cleanOut, r.delay);
        r.cleanPassSnr = QualityMetrics::segmentalSnr (clean, cleanAligned, rate);
        r.cleanPassDistortion = QualityMetrics::speechDistortion (clean, clean, cleanAligned, rate);

        for (const auto& [noiseName, noiseSignal] : noises)
        {
            for (double snr : snrs)
            {
                const auto noisy = mixAtSnr (clean, noiseSignal, snr);
                const double started = threadCpuSeconds();
                const auto out = method.run (noisy);
                r.cpuSeconds += threadCpuSeconds() - started;
                r.audioSeconds += seconds;

                const auto aligned = advance (out, r.delay);
                const double in = QualityMetrics::segmentalSnr (clean, noisy, rate);
                const double o = QualityMetrics::segmentalSnr (clean, aligned, rate);
                const double p = QualityMetrics::pauseAttenuation (clean, noisy, aligned, rate);
                const double d = QualityMetrics::speechDistortion (clean, noisy, aligned, rate);
                r.all.add (in, o, p, d);
                r.byNoise[noiseName].add (in, o, p, d);
                r.bySnr[snr].add (in, o, p, d);
                if (m == 0 && snr == 5.0)
                    writeWav (work / ("ours-" + noiseName + "-5dB.wav"), aligned, (int) rate);
                if (m == 0 && snr == 5.0)
                    writeWav (work / ("noisy-" + noiseName + "-5dB.wav"), noisy, (int) rate);
            }
        }
        std::fprintf (stderr, "done: %s\n", method.name().c_str());
    }

    std::printf ("| method | segSNR in (dB) | segSNR out (dB) | segSNR gain (dB) | noise cut in pauses (dB) | "
                 "speech distortion, LSD (dB) | clean speech alone: segSNR (dB) / LSD (dB) | CPU (ms per s of audio) "
                 "| delay (ms) |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        const auto& r = results[m];
        const auto& t = r.all;
        std::printf ("| %s | %.2f | %.2f | **%.2f** | %.1f | %.2f | %.1f / %.2f | %.2f | %.1f |\n",
                     methods[m]->name().c_str(), t.inSnr / t.count, t.outSnr / t.count, (t.outSnr - t.inSnr) / t.count,
                     t.pause / t.count, t.distortion / t.count, r.cleanPassSnr, r.cleanPassDistortion,
                     1000.0 * r.cpuSeconds / r.audioSeconds, 1000.0 * r.delay / rate);
    }

    std::printf ("\nsegSNR gain (dB) / noise cut in pauses (dB) / speech distortion LSD (dB) per noise, averaged "
                 "over 0, 5, 10 dB:\n\n| method |");
    for (const auto& [noiseName, unused] : noises)
        std::printf (" %s |", noiseName.c_str());
    std::printf ("\n|---|");
    for (size_t i = 0; i < noises.size(); ++i)
        std::printf ("---|");
    std::printf ("\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        std::printf ("| %s |", methods[m]->name().c_str());
        for (const auto& [noiseName, t] : results[m].byNoise)
            std::printf (" %.2f / %.1f / %.2f |", (t.outSnr - t.inSnr) / t.count, t.pause / t.count,
                         t.distortion / t.count);
        std::printf ("\n");
    }

    std::printf ("\nsegSNR gain (dB) / speech distortion LSD (dB) per input SNR, averaged over the noises:\n\n"
                 "| method | 0 dB | 5 dB | 10 dB |\n|---|---|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        std::printf ("| %s |", methods[m]->name().c_str());
        for (const auto& [snr, t] : results[m].bySnr)
            std::printf (" %.2f / %.2f |", (t.outSnr - t.inSnr) / t.count, t.distortion / t.count);
        std::printf ("\n");
    }
    return 0;
}
} // namespace
} // namespace vel::denoise::bench

int main (int argc, char** argv)
{
    try
    {
        auto work = std::filesystem::temp_directory_path() / "vel-denoise-quality";
        bool oursOnly = false;
        for (int i = 1; i < argc; ++i)
        {
            const std::string arg = argv[i];
            if (arg == "--ours-only")
                oursOnly = true;
            else
                work = arg;
        }
        return vel::denoise::bench::run (work, oursOnly);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "denoise_quality: %s\n", e.what());
        return 1;
    }
}
