// What the dynamics tests share: steady tones and level steps at known levels, a run through
// VoiceDynamics in host-sized blocks, and level measures in dB.
#pragma once

#include "VoiceDynamics.h"

#include <vector>

namespace vel::effects::test
{

// A sine whose sampled peaks sit exactly at levelDb (1 kHz at rates that are multiples of 4 kHz).
std::vector<float> toneAt (double sampleRate, double seconds, float levelDb, double frequency = 1000.0);

// A constant (DC) level, so that the gain at each instant is simply output over input.
std::vector<float> levelSteps (double sampleRate, const std::vector<std::pair<double, float>>& secondsAndDb);

// Mono through a freshly prepared VoiceDynamics; the output is realigned by the reported latency
// (its last latency samples are zero), so output[n] is what input[n] became.
std::vector<float> runDynamics (const DynamicsSettings& settings, double sampleRate, std::vector<float> signal,
                                int blockSize = 256);

float peakDb (const std::vector<float>& signal, double fromSeconds, double toSeconds, double sampleRate);

// Largest sample-to-sample difference from fromSample on: clicks and steps show up here.
float largestStep (const std::vector<float>& signal, int fromSample = 0);

// Compressor and gate out of the way: only the limiter (at 0 dBFS) and the output gain remain.
DynamicsSettings neutralDynamics();

} // namespace vel::effects::test
