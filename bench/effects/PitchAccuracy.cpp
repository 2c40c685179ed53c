/*
 * Turns signals into pitch tracks and compares them. trackPitch cuts a signal from a start time,
 * resamples it to 16 kHz and estimates f0 in each 60-ms window every 10 ms, writing 0 for quiet
 * windows. delayOf finds the lag at which an output best lines up with its input. addPitchErrors
 * walks an input track and an output track by the same window index and adds the cents errors and
 * lost windows to a PitchErrors the caller keeps across calls. percentile condenses those errors.
 */
#include "PitchAccuracy.h"

#include "SpeechCorpus.h"
#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>

namespace vel::effects::bench
{
namespace
{
constexpr double analysisRate = 16000.0;
constexpr double windowSeconds = 0.06;
constexpr double hopSeconds = 0.01;
} // namespace

PitchTrack trackPitch (const std::vector<float>& signal, double sampleRate, double startSeconds)
{
    // The start is clamped to the signal's length, so a start past the end leaves an empty slice
    // and a track with no windows.
    const size_t first = std::min (signal.size(), size_t (std::lround (startSeconds * sampleRate)));
    const auto low = denoise::bench::resample (std::vector<float> (signal.begin() + long (first), signal.end()),
                                               sampleRate, analysisRate);
    // At 16 kHz this gives windows of 960 samples and a hop of 160.
    const int window = int (windowSeconds * analysisRate);
    const int hop = int (hopSeconds * analysisRate);
    const double peak = test::peakOf (low);

    PitchTrack track{hopSeconds, windowSeconds, {}};
    // A resampled length of N gives (N - 960) / 160 + 1 windows. Anything shorter than 960 samples
    // gives none.
    for (int start = 0; start + window <= int (low.size()); start += hop)
    {
        const float* x = low.data() + start;
        // Windows quieter than 3 % of the whole signal's peak get 0, the same value the
        // estimator's search from 35 to 1300 Hz leaves for unvoiced windows.
        const bool loudEnough = test::rmsOf (x, window) > 0.03 * peak;
        track.hz.push_back (loudEnough ? test::fundamentalHz (x, window, analysisRate, 35.0, 1300.0) : 0.0);
    }
    return track;
}

int delayOf (const std::vector<float>& in, const std::vector<float>& out, int maxLag)
{
    // The sum stops maxLag samples short, so out[n + lag] stays inside out for every lag tried.
    const int length = int (std::min (in.size(), out.size())) - maxLag;
    int best = 0;
    double bestScore = -1.0;
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double r = 0.0, e = 0.0;
        for (int n = 0; n < length; ++n)
        {
            r += double (in[size_t (n)]) * out[size_t (n + lag)];
            e += double (out[size_t (n + lag)]) * out[size_t (n + lag)];
        }
        // The score divides by the output's energy only. The input's energy is the same at every
        // lag, so it would not change which lag wins.
        const double score = e > 0.0 ? r / std::sqrt (e) : 0.0;
        // The comparison is strict, so a tie keeps the smaller lag. An output with no energy
        // scores 0 everywhere and returns lag 0.
        if (score > bestScore)
        {
            bestScore = score;
            best = lag;
        }
    }
    return best;
}

void addPitchErrors (const PitchTrack& in, const PitchTrack& out, double semitones, bool steadyOnly, double skipSeconds,
                     PitchErrors& errors)
{
    // +12 semitones gives a factor of 2; -5 gives about 0.749.
    const double factor = std::exp2 (semitones / 12.0);
    const int steadyReach = 2;
    // A skip of 0.2 s with a 10-ms hop starts at window 20.
    for (size_t i = size_t (skipSeconds / in.hopSeconds); i < in.hz.size(); ++i)
    {
        const double f = in.hz[i];
        if (f <= 0.0)
            continue;
        if (steadyOnly)
        {
            // With a 10-ms hop, a reach of 2 windows means looking 20 ms back and 20 ms forward.
            if (i < steadyReach || i + steadyReach >= in.hz.size())
                continue;
            const double before = in.hz[i - steadyReach], after = in.hz[i + steadyReach];
            if (before <= 0.0 || after <= 0.0 || std::abs (test::centsBetween (before, f)) > 30.0 ||
                std::abs (test::centsBetween (after, f)) > 30.0)
                continue;
        }
        // The output track ended, so the remaining input windows are counted neither as errors nor
        // as lost.
        if (i >= out.hz.size())
            break;
        if (out.hz[i] <= 0.0)
        {
            ++errors.lost;
            continue;
        }
        // An input at 200 Hz shifted +12 semitones is expected at 400 Hz.
        errors.cents.push_back (std::abs (test::centsBetween (out.hz[i], f * factor)));
    }
}

double percentile (std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    // The index is the nearest rank. For 5 values at 0.95 it rounds 3.8 to 4. The vector is a
    // copy, so the caller's values stay unsorted.
    const size_t index = std::min (values.size() - 1, size_t (fraction * double (values.size() - 1) + 0.5));
    return values[index];
}

} // namespace vel::effects::bench
