// Measures the space tests share: decay time by backward integration, a band-pass to look at one
// part of a tail, and how hard a signal steps from one sample to the next.
#pragma once

#include <vector>

namespace vel::effects::test
{

// RT60 from the energy decay curve (Schroeder's backward integral) of an impulse response: the
// straight line fitted between fromDb and toDb below the start, extrapolated to -60 dB. (-5, -25)
// gives T20, (-5, -35) T30. 0 when the curve never falls that far.
double decaySeconds (const std::vector<float>& response, double sampleRate, double fromDb, double toDb);

// A sine that fades in over 20 ms, so that its start is no step or kink for roughness to see.
std::vector<float> steadyTone (double sampleRate, double seconds, double hz, float level);

// A sung phrase: vowels of 250 ms on a little melody, each faded in and out, peaking at peakLevel.
// Unlike one held vowel, its echoes and tail land on other notes, as they do on a real voice.
std::vector<float> phrase (double sampleRate, double seconds, float peakLevel);

// A second-order band-pass (constant peak gain) at centreHz.
std::vector<float> bandPass (const std::vector<float>& signal, double sampleRate, double centreHz, double q);

// The largest second difference against the signal's peak: a click or a step shows as a value far
// above what a smooth signal of the same content has ((2 pi f / fs)^2 for a sine at f).
double roughness (const std::vector<float>& signal, int from = 0);

} // namespace vel::effects::test
