// The level of one frequency in a signal, for the ring modulator's and chorus's spectra.
#pragma once

#include <vector>

namespace vel::effects::test
{

// Amplitude (dB re full scale: a sine of amplitude A at hz reads 20 log10 A) at hz, from a
// Hann-windowed DFT of the stretch evaluated at exactly that frequency.
double toneLevelDb (const float* samples, int count, double sampleRate, double hz);

} // namespace vel::effects::test
