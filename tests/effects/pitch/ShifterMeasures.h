// What the shifter's tests measure on its output, beyond the shared test voices' measures, and a
// voice the tracker and the shifter are both checked on.
#pragma once

#include <vector>

namespace vel::effects::test
{

// A low voice whose sharp glottal pulses ring a strong, narrow first formant (and a weaker second at
// 2400 Hz), peaking at 0.5: within one pulse the ringing repeats every formant period almost as
// well as the voice does every pitch period, which a short-sighted tracker takes for the pitch.
std::vector<float> ringingLowVoice (double sampleRate, double seconds, double f0, double firstFormantHz,
                                    double bandwidthHz);

// Runs a mono signal through a fresh VoiceShifter at fixed ratios, in blocks of blockSize.
std::vector<float> shifted (std::vector<float> signal, double sampleRate, float pitchRatio, float formantRatio,
                            int blockSize = 512);

// envelopeDb averaged over consecutive 10 ms frames of [from, to) seconds, minus its own mean so that
// only the shape counts. Frames this short blur the harmonics of any voice above about 100 Hz, so
// voices at different pitches with one vocal tract measure alike (within about 2 dB).
std::vector<double> envelopeShape (const std::vector<float>& signal, double sampleRate, double from, double to,
                                   const std::vector<double>& atHz);

double meanAbsoluteDifference (const std::vector<double>& a, const std::vector<double>& b);

// Harmonic-to-noise ratio (dB) of a stretch whose fundamental is near f0Hz: from the best
// normalised correlation at a lag within 3 % of the period.
double harmonicToNoiseDb (const float* samples, int count, double sampleRate, double f0Hz);

// The lag (samples, 0..maximumLag) at which output best matches input.
int delayByCorrelation (const std::vector<float>& input, const std::vector<float>& output, int maximumLag);

} // namespace vel::effects::test
