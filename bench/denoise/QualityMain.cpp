// Side-by-side quality comparison of VT-DN with SpeexDSP's and WebRTC's noise suppression on
// speech spoken by espeak-ng and noises made here, at 0, 5 and 10 dB SNR. Prints Markdown tables,
// one set for each part of the corpus (see QualityCorpus.h): the part the tuning listened to and
// the held-out part it never did.
//
//     denoise_quality [work folder] [--ours-only] [--quick] [--seed N] [--part tuning|held-out]
//
// The work folder (default: one under the system's temporary folder) receives the spoken WAV files,
// the clean tracks and our output at 5 dB for listening. --ours-only runs the application's setting alone and --part
// runs one part alone (for tuning: --part tuning). --quick runs two sentences and two noises a part
// at 5 dB only. --seed picks other noise recordings (default 1); the same seed gives the same run.
#include "NoiseMaker.h"
#include "QualityCorpus.h"
#include "QualityMetrics.h"
#include "SpeechCorpus.h"
#include "Suppressors.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace vel::denoise::bench
{
namespace
{
// Every signal in the run is taken to be at 48 kHz; this one value sets the frame lengths the
// metrics use, the seconds of audio behind the CPU figure and the sample rate of every WAV
// written.
constexpr double rate = 48000.0;

// Settings read from the command line; parse fills them and run only reads them, so the defaults
// alone give a full run of every method over both parts with seed 1.
struct Options
{
    std::filesystem::path work = std::filesystem::temp_directory_path() / "vel-denoise-quality";
    bool oursOnly = false;
    bool quick = false;
    unsigned seed = 1;
    // Compared by exact text with each part's name in run; empty keeps every part.
    std::string part; // empty: all
};

// Running sums of the four per-mix scores; averages are formed only when printing, by dividing by
// count, so mixes can be added in any order.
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
    // Mean output segSNR minus mean input segSNR, which equals the mean per-mix gain since both
    // sums share count: inputs 0 and 10 dB, outputs 8 and 14 dB give (22 - 10) / 2 = 6 dB.
    double gain() const { return count > 0 ? (outSnr - inSnr) / count : 0.0; }
    double lsd() const { return count > 0 ? distortion / count : 0.0; }
};

// Everything measured for one method on one corpus part: totals over all mixes, per noise and per
// input SNR, the clean-only pass, the timing and the delay found.
struct Result
{
    Totals all;
    // Kept in corpus order so that printPart can match the same noise across methods by index.
    std::vector<std::pair<std::string, Totals>> byNoise; // in the corpus' order
    // A std::map keeps its keys ascending, so the per-SNR columns print as 0, 5, 10 dB whatever
    // the order of snrs.
    std::map<double, Totals> bySnr;
    double cleanPassSnr = 0, cleanPassDistortion = 0;
    double cpuSeconds = 0, audioSeconds = 0;
    // In samples, found once on the clean pass and applied to every noisy mix of this method.
    int delay = 0;
};

// CPU time of this thread, so that other work on the machine does not count against a method.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    // Whole seconds plus nanoseconds folded into one double.
    return (double) t.tv_sec + 1.0e-9 * (double) t.tv_nsec;
}

// Runs the method on clean speech alone first, to find its delay and what it does to speech with
// no noise; then runs it on every noise at every SNR, timing each run, shifting the output by that
// one delay and adding the four scores to the overall, per-noise and per-SNR totals. keepFiles
// writes the 5 dB mixes and outputs as WAVs.
Result measure (Suppressor& method, const CorpusPart& part, const std::vector<double>& snrs,
                const std::filesystem::path& work, bool keepFiles)
{
    Result r;
    const auto& clean = part.clean;
    const double seconds = (double) clean.size() / rate;
    const auto cleanOut = method.run (clean);
    // 2400 samples is 50 ms at 48 kHz; the delay is taken from the clean pass, where the output
    // should be nearest the input, so no noise pulls the correlation.
    r.delay = QualityMetrics::estimateDelay (clean, cleanOut, rate, 2400);
    const auto cleanAligned = advance (cleanOut, r.delay);
    r.cleanPassSnr = QualityMetrics::segmentalSnr (clean, cleanAligned, rate);
    // clean is passed as the noisy input, so the noise spectrum is zero and every speech cell with
    // energy is scored.
    r.cleanPassDistortion = QualityMetrics::speechDistortion (clean, clean, cleanAligned, rate);

    for (const auto& [noiseName, noiseSignal] : part.noises)
    {
        Totals perNoise;
        for (double snr : snrs)
        {
            const auto noisy = mixAtSnr (clean, noiseSignal, snr);
            // Only the method's run is timed; mixing and scoring stay outside the clock, so the
            // CPU figure is processing cost alone.
            const double started = threadCpuSeconds();
            const auto out = method.run (noisy);
            r.cpuSeconds += threadCpuSeconds() - started;
            // One track length per mix: a 60 s track with 4 noises at 3 SNRs adds up to 720 s.
            r.audioSeconds += seconds;

            const auto aligned = advance (out, r.delay);
            // The mix is scored unshifted, since it lines up with clean by construction.
            const double in = QualityMetrics::segmentalSnr (clean, noisy, rate);
            const double o = QualityMetrics::segmentalSnr (clean, aligned, rate);
            const double p = QualityMetrics::pauseAttenuation (clean, noisy, aligned, rate);
            const double d = QualityMetrics::speechDistortion (clean, noisy, aligned, rate);
            r.all.add (in, o, p, d);
            perNoise.add (in, o, p, d);
            r.bySnr[snr].add (in, o, p, d);
            // Exact comparison works because the SNRs are the literal values listed in run.
            if (keepFiles && snr == 5.0)
            {
                const auto stem = part.name + "-" + noiseName + "-5dB.wav";
                writeWav (work / ("ours-" + stem), aligned, (int) rate);
                writeWav (work / ("noisy-" + stem), noisy, (int) rate);
            }
        }
        r.byNoise.emplace_back (noiseName, perNoise);
    }
    return r;
}

// Prints an overall table, a per-noise table, a per-SNR table and a comparison line; results[m]
// must belong to methods[m], and results[0] must exist because the per-SNR header reads its keys.
void printPart (const CorpusPart& part, const std::vector<std::unique_ptr<Suppressor>>& methods,
                const std::vector<Result>& results)
{
    std::printf ("## Part \"%s\"\n\nVoices: %s; %.1f s at 48 kHz.\n\n", part.name.c_str(), part.voices.c_str(),
                 (double) part.clean.size() / rate);
    std::printf ("| method | segSNR in (dB) | segSNR out (dB) | segSNR gain (dB) | noise cut in pauses (dB) | "
                 "speech distortion, LSD (dB) | clean speech alone: segSNR (dB) / LSD (dB) | CPU (ms per s of audio) "
                 "| delay (ms) |\n");
    std::printf ("|---|---|---|---|---|---|---|---|---|\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        const auto& r = results[m];
        const auto& t = r.all;
        std::printf ("| %s | %.2f | %.2f | **%.2f** | %.1f | %.2f | %.1f / %.2f | %.2f | %.1f |\n",
                     methods[m]->name().c_str(), t.inSnr / t.count, t.outSnr / t.count, t.gain(), t.pause / t.count,
                     t.lsd(), r.cleanPassSnr, r.cleanPassDistortion, 1000.0 * r.cpuSeconds / r.audioSeconds,
                     1000.0 * r.delay / rate);
    }

    std::printf ("\nsegSNR gain (dB) / noise cut in pauses (dB) / speech distortion LSD (dB) per noise, averaged "
                 "over the SNRs:\n\n| method |");
    for (const auto& [noiseName, unused] : part.noises)
        std::printf (" %s |", noiseName.c_str());
    std::printf ("\n|---|");
    for (size_t i = 0; i < part.noises.size(); ++i)
        std::printf ("---|");
    std::printf ("\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        std::printf ("| %s |", methods[m]->name().c_str());
        for (const auto& [noiseName, t] : results[m].byNoise)
            std::printf (" %.2f / %.1f / %.2f |", t.gain(), t.pause / t.count, t.lsd());
        std::printf ("\n");
    }

    std::printf ("\nsegSNR gain (dB) / speech distortion LSD (dB) per input SNR, averaged over the noises:\n\n"
                 "| method |");
    // Headers come from the first method's keys; every method was measured at the same snrs, so
    // all rows have the same columns.
    for (const auto& [snr, t] : results[0].bySnr)
        std::printf (" %.0f dB |", snr);
    std::printf ("\n|---|");
    for (size_t i = 0; i < results[0].bySnr.size(); ++i)
        std::printf ("---|");
    std::printf ("\n");
    for (size_t m = 0; m < methods.size(); ++m)
    {
        std::printf ("| %s |", methods[m]->name().c_str());
        for (const auto& [snr, t] : results[m].bySnr)
            std::printf (" %.2f / %.2f |", t.gain(), t.lsd());
        std::printf ("\n");
    }

    // The application's setting (the first method) against the best anchor, overall and per noise
    // against SpeexDSP at its default -15 dB (the third method).
    if (methods.size() > 2 && !results.empty())
    {
        const auto& ours = results[0];
        // Start values beyond any real dB score, so the first anchor always replaces them.
        double bestGain = -1.0e9, lowestLsd = 1.0e9;
        // Starting at 2 skips the second setting made by makeOurs, so only the SpeexDSP and WebRTC
        // methods count; the best gain and the lowest LSD may come from different methods.
        for (size_t m = 2; m < methods.size(); ++m)
        {
            bestGain = std::max (bestGain, results[m].all.gain());
            lowestLsd = std::min (lowestLsd, results[m].all.lsd());
        }
        // A positive gain difference means ours cleans more; a positive LSD difference means ours
        // distorts speech more.
        std::printf ("\n%s against the best other method: segSNR gain %+.2f dB, LSD %+.2f dB; per noise against %s "
                     "(segSNR gain difference, dB):",
                     methods[0]->name().c_str(), ours.all.gain() - bestGain, ours.all.lsd() - lowestLsd,
                     methods[2]->name().c_str());
        // Noises are matched by index, which holds because both results list them in corpus order.
        for (size_t i = 0; i < ours.byNoise.size(); ++i)
            std::printf (" %s %+.2f%s", ours.byNoise[i].first.c_str(),
                         ours.byNoise[i].second.gain() - results[2].byNoise[i].second.gain(),
                         i + 1 < ours.byNoise.size() ? "," : "");
        std::printf ("\n");
    }
    std::printf ("\n");
}

// Builds the corpus, keeps the part asked for, builds the methods once for all parts, prints the
// header, then for each part writes its clean track, measures every method in turn and prints the
// tables.
int run (const Options& options)
{
    SpeechCorpus speech (options.work);
    auto parts = buildCorpus (speech, rate, options.seed, options.quick);
    if (!options.part.empty())
    {
        // An unknown name removes every part, which the next check turns into an error.
        std::erase_if (parts, [&] (const CorpusPart& p) { return p.name != options.part; });
        if (parts.empty())
            throw std::invalid_argument ("No corpus part is called \"" + options.part +
                                         "\"; the parts are \"tuning\" and \"held-out\".");
    }
    // The quick run keeps 5 dB only, which is also the SNR whose files are kept.
    const std::vector<double> snrs = options.quick ? std::vector<double>{5.0} : std::vector<double>{0.0, 5.0, 10.0};

    std::vector<std::unique_ptr<Suppressor>> methods;
    // This must stay first, and SpeexDSP at -15 third: printPart compares against those positions.
    methods.push_back (makeOurs (0.8f, 0.8f, 0.5f));
    if (!options.oursOnly)
    {
        methods.push_back (makeOurs (0.5f, 1.0f, 0.5f));
        methods.push_back (makeSpeex (-15));
        methods.push_back (makeSpeex (-30));
        methods.push_back (makeWebRtc (2));
        methods.push_back (makeWebRtc (3));
    }

    std::printf ("# VT-DN against SpeexDSP and WebRTC\n\nSNR");
    for (double snr : snrs)
        std::printf (" %.0f", snr);
    std::printf (" dB; seed %u. Work folder: %s\n\n", options.seed, options.work.string().c_str());

    for (const auto& part : parts)
    {
        writeWav (options.work / ("clean-" + part.name + ".wav"), part.clean, (int) rate);
        std::vector<Result> results;
        for (size_t m = 0; m < methods.size(); ++m)
        {
            // Only the first method writes listening files, so the folder holds our output alone.
            results.push_back (measure (*methods[m], part, snrs, options.work, m == 0));
            // Progress goes to stderr so that stdout stays pure Markdown.
            std::fprintf (stderr, "done: %s, %s\n", part.name.c_str(), methods[m]->name().c_str());
        }
        printPart (part, methods, results);
    }
    return 0;
}

// Options may come in any order; any argument not starting with "--" is taken as the work folder,
// the last one winning.
Options parse (int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Consumes the following argument by advancing i, so the loop does not read it again;
        // throws when the option is the last argument.
        auto value = [&]
        {
            if (i + 1 >= argc)
                throw std::invalid_argument (arg + " needs a value.");
            return std::string (argv[++i]);
        };
        if (arg == "--ours-only")
            options.oursOnly = true;
        else if (arg == "--quick")
            options.quick = true;
        else if (arg == "--seed")
        {
            const auto text = value();
            size_t used = 0;
            // std::stoul throws on text that does not start with a number; used catches trailing
            // text such as "12x", which the next check rejects.
            const unsigned long seed = std::stoul (text, &used);
            if (used != text.size() || seed > 4000000u)
                throw std::invalid_argument ("--seed takes a whole number up to 4000000, not \"" + text + "\".");
            options.seed = (unsigned) seed;
        }
        else if (arg == "--part")
            options.part = value();
        else if (arg.starts_with ("--"))
            throw std::invalid_argument ("Unknown option " + arg + ".");
        else
            options.work = arg;
    }
    return options;
}
} // namespace
} // namespace vel::denoise::bench

int main (int argc, char** argv)
{
    try
    {
        // Errors from parse and from run both reach the catch below, which prints them after the
        // program's name and returns 1.
        return vel::denoise::bench::run (vel::denoise::bench::parse (argc, argv));
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "denoise_quality: %s\n", e.what());
        return 1;
    }
}
