// The measures every shifter in the comparison is judged by, with one f0 estimator for all: a
// pitch track in short windows, the delay an output shows against its input, and the error of an
// output's pitch against the input's shifted by the wanted interval.
#pragma once

#include <vector>

namespace vel::effects::bench
{

struct PitchTrack
{
    double hopSeconds = 0.0;
    double windowSeconds = 0.0;
    std::vector<double> hz; // per window, 0 where unvoiced or too quiet
};

// Windows of 60 ms every 10 ms from startSeconds on, analysed at 16 kHz (fast enough to run on
// every method and shift). An output is tracked from its delay on, so its windows line up with
// the input's exactly.
PitchTrack trackPitch (const std::vector<float>& signal, double sampleRate, double startSeconds = 0.0);

// The lag (0..maxLag samples) at which out best matches in, by normalised cross-correlation.
int delayOf (const std::vector<float>& in, const std::vector<float>& out, int maxLag);

struct PitchErrors
{
    std::vector<double> cents; // |error| of each compared window
    int lost = 0;              // voiced input windows whose output showed no pitch
};

// Compares each voiced input window with the output's window of the same index (the output tracked
// from its delay on) against the input's f0 shifted by semitones. steadyOnly keeps only windows whose input pitch is
// steady over +-20 ms, so a moving contour and a delay error of a few milliseconds do not count as pitch error.
void addPitchErrors (const PitchTrack& in, const PitchTrack& out, double semitones, bool steadyOnly, double skipSeconds,
                     PitchErrors& errors);

double percentile (std::vector<double> values, double fraction);

} // namespace vel::effects::bench
