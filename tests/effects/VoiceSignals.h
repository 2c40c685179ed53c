// Test voices whose truth is known: a synthetic vowel with a chosen fundamental and formants (so a
// test can say where the pitch and the spectral envelope must end up), a gliding tone, and the
// measures the effect tests share.
#pragma once

#include <vector>

namespace vel::effects::test
{

struct Formant
{
    double frequency;
    double bandwidth;
};

// A vowel like /a/ spoken by a man: formants at 700, 1220 and 2600 Hz.
std::vector<Formant> adultVowel();

// A glottal pulse train at exactly f0 through the formant resonators, normalised to peak at
// peakLevel.
std::vector<float> vowel (double sampleRate, double seconds, double f0, const std::vector<Formant>& formants,
                          float peakLevel = 0.5f);

// A sine whose frequency moves exponentially from startHz to endHz over the signal.
std::vector<float> glide (double sampleRate, double seconds, double startHz, double endHz, float level = 0.5f);

// Fundamental of a periodic stretch, by normalised autocorrelation refined with a parabola; 0 when
// nothing periodic is found between minHz and maxHz.
double fundamentalHz (const float* samples, int count, double sampleRate, double minHz = 50.0, double maxHz = 1200.0);

// 1200 * log2 (measured / expected).
double centsBetween (double measuredHz, double expectedHz);

// The smoothed magnitude envelope (dB) of a stretch at the given frequencies: the log spectrum
// averaged over a band of +-bandwidthHz around each, which bridges the harmonics so that two voices
// at different pitches but with the same vocal tract compare alike.
std::vector<double> envelopeDb (const float* samples, int count, double sampleRate, const std::vector<double>& atHz,
                                double bandwidthHz = 250.0);

double peakOf (const std::vector<float>& signal, int from = 0);
double rmsOf (const float* samples, int count);

} // namespace vel::effects::test
