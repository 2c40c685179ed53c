// What the tone tests share: a run through VoiceTone in host-sized blocks with the output realigned
// by the reported latency, and level measures of steady sines.
#pragma once

#include "VoiceTone.h"

#include <vector>

namespace vel::effects::test
{

std::vector<float> sine (double sampleRate, double seconds, double frequency, float amplitude);

// Mono through a freshly prepared VoiceTone; output[n] is what input[n] became.
std::vector<float> runTone (const ToneSettings& settings, double sampleRate, std::vector<float> signal,
                            int blockSize = 256);

// The gain (dB) a steady sine at frequency gets, measured on its second half.
double sineGainDb (const ToneSettings& settings, double sampleRate, double frequency);

// Amplitude of the component at frequency over the stretch [from, from + count), Hann windowed.
double amplitudeAt (const std::vector<float>& signal, int from, int count, double frequency, double sampleRate);

float largestStep (const std::vector<float>& signal, int fromSample = 0);

} // namespace vel::effects::test
