// Side-by-side comparison of VT Pitch's voice shifter with Rubber Band (R2 and R3 engines, with
// and without formant preservation, real-time mode) and SoundTouch, on synthetic vowels at several
// f0 and on speech spoken by espeak-ng, shifted by -12, -5, +5, +9 and +12 semitones. For each
// method: its delay, the pitch error of its output (one f0 estimator for all) and its CPU time, in
// one run. Prints Markdown tables.
//
//     pitch_compare [work folder]
//
// The work folder (default: one under the system's temporary folder) receives the spoken WAV files.
#include "PitchAccuracy.h"
#include "PitchShifters.h"
#include "SpeechCorpus.h"
#include "VoiceSignals.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

namespace vel::effects::bench
{
namespace
{
// Each block of 256 samples at 48 kHz is about 5.3 ms.
constexpr double rate = 48000.0;
constexpr int blockSize = 256;
// The CPU column divides by the audio length times the number of entries here (5).
const double shifts[] = {-12.0, -5.0, 5.0, 9.0, 12.0};
// The vowels are pushed first and in this order. The floor loop pairs voices[i] with vowelF0s[i],
// and voices[std::size (vowelF0s)] is taken as the first spoken line.
const double vowelF0s[] = {100.0, 150.0, 220.0, 300.0};

struct Line
{
    const char* voice;
    const char* text;
};

// Each entry is a voice name and a text, handed as they stand to corpus.speak.
const Line lines[] = {
    {"en-us", "Can you hear me now? I think the microphone is finally working properly."},
    {"en-gb+f3", "Please send the quarterly figures to Sarah before the meeting on Thursday."},
    {"en-us+m5", "The quick brown fox jumps over the lazy dog, and then it runs away."},
    {"en-us+f5", "We should move the deadline, because the test results arrived late."},
    {"cmn", "我们今天一起唱歌吧，声音要清楚一点。"},
};

// speech decides which bucket the voice's errors go to, whether only steady windows count and
// whether the 0.2-s start is skipped. track is the input's pitch, computed once and reused for
// every shift.
struct Voice
{
    std::string name;
    std::vector<float> samples;
    bool speech;
    PitchTrack track;
};

// This is the calling thread's own CPU time, so work done in other threads is not counted.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return double (t.tv_sec) + 1.0e-9 * double (t.tv_nsec);
}

struct Run
{
    std::vector<float> out; // everything the method produced, in order
    // The smallest start-up buffer that would have let a real-time path play this output block
    // by block without a gap.
    int startupBuffer = 0;
};

// The shifter is restarted for every input. The last block may be shorter than 256 samples.
// cpuSeconds is added to rather than set, so one total covers all shifts and voices.
Run runThrough (ShifterUnderTest& shifter, const std::vector<float>& input, double semitones, double& cpuSeconds)
{
    Run run;
    // The reservation leaves room for 2^18 samples more output than input.
    run.out.reserve (input.size() + (size_t (1) << 18));
    shifter.start (rate, blockSize, semitones);
    std::vector<size_t> producedAfter;
    producedAfter.reserve (input.size() / blockSize + 1);
    const double started = threadCpuSeconds();
    for (size_t start = 0; start < input.size(); start += blockSize)
    {
        shifter.process (input.data() + start, int (std::min (size_t (blockSize), input.size() - start)), run.out);
        producedAfter.push_back (run.out.size());
    }
    cpuSeconds += threadCpuSeconds() - started;
    // After block k the path has taken in min(N, (k+1)·256) samples. Any shortfall in what the
    // method has produced by then must be covered by a start-up buffer. For example, 512 produced
    // after 4 blocks (1024 in) needs 512. The maximum starts at 0, so it is never negative.
    for (size_t k = 0; k < producedAfter.size(); ++k)
    {
        const size_t consumed = std::min (input.size(), (k + 1) * blockSize);
        run.startupBuffer = std::max (run.startupBuffer, int (consumed) - int (producedAfter[k]));
    }
    return run;
}

struct Stats
{
    PitchErrors vowels, speech;
};

// Formats one percentile of the cents with one decimal. An empty set prints 0.0.
std::string cell (const PitchErrors& e, double fraction)
{
    char text[32];
    std::snprintf (text, sizeof text, "%.1f", percentile (e.cents, fraction));
    return text;
}

// Lost windows are shown as a share of every voiced window that was compared or lost, and as 0 %
// when there were none.
std::string lostShare (const PitchErrors& e)
{
    const double total = double (e.cents.size()) + e.lost;
    char text[32];
    std::snprintf (text, sizeof text, "%.1f %%", total > 0.0 ? 100.0 * e.lost / total : 0.0);
    return text;
}

int run (const std::filesystem::path& folder)
{
    std::vector<Voice> voices;
    for (double f0 : vowelF0s)
        voices.push_back ({"vowel " + std::to_string (int (f0)) + " Hz",
                           test::vowel (rate, 1.5, f0, test::adultVowel(), 0.5f),
                           false,
                           {}});
    // The spoken WAV files are written into folder.
    denoise::bench::SpeechCorpus corpus (folder);
    for (const auto& line : lines)
    {
        auto speech = corpus.speak (line.voice, line.text, rate);
        // Every spoken line is scaled to a peak of 0.5.
        const double peak = test::peakOf (speech);
        for (auto& s : speech)
            s = float (s * 0.5 / peak);
        voices.push_back ({line.voice, std::move (speech), true, {}});
    }
    double audioSeconds = 0.0;
    for (auto& v : voices)
    {
        // Inputs are tracked from time 0. Only outputs start later, at their delay.
        v.track = trackPitch (v.samples, rate);
        audioSeconds += double (v.samples.size()) / rate;
    }

    // The estimator on the unprocessed vowels, whose f0 is known exactly: the floor of every
    // error below.
    PitchErrors floor;
    // The first 20 windows (0.2 s) are left out, the same stretch of vowel that addPitchErrors
    // skips below.
    for (size_t i = 0; i < std::size (vowelF0s); ++i)
        for (size_t w = 20; w < voices[i].track.hz.size(); ++w)
            floor.cents.push_back (std::abs (test::centsBetween (voices[i].track.hz[w], vowelF0s[i])));

    // Up to 2 s (96000 samples) of the first spoken line serves as the delay probe.
    const auto& delayProbe = voices[std::size (vowelF0s)].samples; // the first spoken line
    const std::vector<float> probe (delayProbe.begin(),
                                    delayProbe.begin() + long (std::min (delayProbe.size(), size_t (2 * rate))));

    std::printf ("Pitch shifter comparison: %.1f s of 48 kHz mono audio per shift (%zu synthetic vowels at %s Hz, "
                 "%zu espeak-ng lines), %d-sample blocks, shifts of -12, -5, +5, +9 and +12 st.\n\n",
                 audioSeconds, std::size (vowelF0s), "100/150/220/300", std::size (lines), blockSize);
    std::printf ("f0 estimator on the unprocessed vowels: median %.2f, worst %.2f cents.\n\n",
                 percentile (floor.cents, 0.5), percentile (floor.cents, 1.0));

    std::printf ("| method | reported delay (ms) | measured delay (ms): stream + start-up buffer | CPU ms per s of "
                 "audio | vowels: median / worst "
                 "cents | speech (steady windows): median / p95 / worst cents | speech windows without pitch |\n");
    std::printf ("|---|---|---|---|---|---|---|\n");

    std::vector<std::string> detail;
    for (auto& shifter : makeShifters())
    {
        // Delay at ratio 1: where the produced stream lines up with the input, plus the start-up
        // buffer a real-time path needs in front of it.
        double unusedCpu = 0.0;
        // 0 semitones is ratio 1, so the output can be cross-correlated with the input. Its CPU
        // time is thrown away.
        const auto probeRun = runThrough (*shifter, probe, 0.0, unusedCpu);
        // Lags are searched up to 0.25 s, which is 12000 samples.
        const int streamDelay = delayOf (probe, probeRun.out, int (0.25 * rate));
        // A stream delay of 480 samples plus a 256-sample buffer gives 736 samples, or 15.3 ms.
        const int delay = streamDelay + probeRun.startupBuffer;
        const int reported = shifter->getReportedLatency();

        Stats total;
        double cpuSeconds = 0.0;
        for (double semitones : shifts)
        {
            Stats here;
            for (const auto& v : voices)
            {
                const auto run = runThrough (*shifter, v.samples, semitones, cpuSeconds);
                // Tracking the output from its stream delay makes output window i cover the same
                // input stretch as input window i.
                const auto track = trackPitch (run.out, rate, streamDelay / rate);
                // Each voice's errors go into both this shift's stats and the method's total.
                for (auto* errors : {v.speech ? &here.speech : &here.vowels, v.speech ? &total.speech : &total.vowels})
                    addPitchErrors (v.track, track, semitones, v.speech, v.speech ? 0.0 : 0.2, *errors);
            }
            char row[512];
            std::snprintf (row, sizeof row, "| %s | %+g | %s / %s | %s / %s / %s | %s |\n", shifter->getName().c_str(),
                           semitones, cell (here.vowels, 0.5).c_str(), cell (here.vowels, 1.0).c_str(),
                           cell (here.speech, 0.5).c_str(), cell (here.speech, 0.95).c_str(),
                           cell (here.speech, 1.0).c_str(), lostShare (here.speech).c_str());
            // Rows are held back so the per-shift table prints after every method's summary.
            detail.push_back (row);
        }
        // The reported delay is cut to 5 characters of milliseconds and shown as "-" when
        // negative.
        std::printf (
            "| %s | %s | %.1f (%.1f + %.1f) | %.2f | %s / %s | %s / %s / %s | %s |\n", shifter->getName().c_str(),
            reported >= 0 ? std::to_string (1000.0 * reported / rate).substr (0, 5).c_str() : "-",
            1000.0 * delay / rate, 1000.0 * streamDelay / rate, 1000.0 * probeRun.startupBuffer / rate,
            1000.0 * cpuSeconds / (audioSeconds * std::size (shifts)), cell (total.vowels, 0.5).c_str(),
            cell (total.vowels, 1.0).c_str(), cell (total.speech, 0.5).c_str(), cell (total.speech, 0.95).c_str(),
            cell (total.speech, 1.0).c_str(), lostShare (total.speech).c_str());
        // Each method's summary row appears as soon as that method is done.
        std::fflush (stdout);
    }

    std::printf (
        "\nReported delay: VoiceShifter::getLatencySamples, RubberBandStretcher::getLatency (its start delay), "
        "SoundTouch's SETTING_INITIAL_LATENCY. Measured delay: cross-correlation of the produced stream with the "
        "input at ratio 1 (first 2 s of the first spoken line), plus the smallest start-up buffer with which the "
        "method's output plays out block by block without a gap. Rubber Band runs in real-time mode, one thread, "
        "high-consistency pitch. CPU: this thread's CPU time in the processing calls, all shifts and voices. Pitch "
        "error: |cents| of the output's f0 against the input's f0 times the shift, 60 ms windows every 10 ms; for "
        "speech only windows whose input pitch holds within 30 cents over +-20 ms.\n");
    std::printf ("\nPer shift:\n\n| method | shift (st) | vowels: median / worst cents | speech: median / p95 / worst "
                 "cents | speech windows without pitch |\n|---|---|---|---|---|\n");
    for (const auto& row : detail)
        std::printf ("%s", row.c_str());
    return 0;
}
} // namespace
} // namespace vel::effects::bench

int main (int argc, char** argv)
{
    try
    {
        // Without an argument, a fixed folder under the system's temporary folder is used.
        const auto folder =
            argc > 1 ? std::filesystem::path (argv[1]) : std::filesystem::temp_directory_path() / "vel_pitch_compare";
        return vel::effects::bench::run (folder);
    }
    catch (const std::exception& e)
    {
        std::fprintf (stderr, "pitch_compare: %s\n", e.what());
        return 1;
    }
}
