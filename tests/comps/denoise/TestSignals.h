#pragma once

#include <cstddef>
#include <vector>

namespace vel::denoise::test
{

// A voice stand-in with what matters to a noise reducer: harmonic vowels with gliding pitch and
// formants, noisy fricatives, syllable envelopes and pauses. Deterministic for a given seed.
std::vector<float> syntheticSpeech (double sampleRate, double seconds, unsigned seed = 1);

std::vector<float> whiteNoise (double sampleRate, double seconds, unsigned seed);
// -3 dB per octave.
std::vector<float> pinkNoise (double sampleRate, double seconds, unsigned seed);
// Brown (red) noise, -6 dB per octave: rumble, nearly all of it below 200 Hz.
std::vector<float> brownNoise (double sampleRate, double seconds, unsigned seed);
// Mains hum at 50 Hz with decaying odd and even harmonics up to 1 kHz.
std::vector<float> hum (double sampleRate, double seconds);
// A rectifier's buzz on the mains: harmonics of mainsHz up to 3 kHz falling off slowly (the odd
// ones stronger), swelling and fading by a fifth twice a second, over faint pink noise.
std::vector<float> mainsBuzz (double sampleRate, double seconds, double mainsHz, unsigned seed);

double rms (const std::vector<float>& x, std::size_t begin = 0, std::size_t end = 0);
double decibels (double ratio);

// Scales noise so that clean / noise has the given SNR in dB over the whole length.
std::vector<float> mix (const std::vector<float>& clean, const std::vector<float>& noise, double snrDb);

// SNR of output against clean delayed by latency, over [begin, end) of the clean timeline:
// everything that is not the clean signal counts as error, distortion included.
double snrAgainst (const std::vector<float>& clean, const std::vector<float>& output, int latency, std::size_t begin,
                   std::size_t end);

} // namespace vel::denoise::test
