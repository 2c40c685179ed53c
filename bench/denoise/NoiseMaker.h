#pragma once

#include <string>
#include <vector>

namespace vel::denoise::bench
{

// The noises a headset microphone meets, made here so that every run hears the same ones.
// Each returns `length` samples at `rate` with an RMS of about 1; mix() scales them to the SNR.
namespace noise
{
std::vector<float> white (double rate, size_t length, unsigned seed);
std::vector<float> pink (double rate, size_t length, unsigned seed);
// 50 Hz mains hum with harmonics and a little buzz, over faint hiss.
std::vector<float> hum (double rate, size_t length, unsigned seed);
// A computer fan: low-passed noise with a blade tone and slow swells.
std::vector<float> fan (double rate, size_t length, unsigned seed);
// Keystrokes: short clicky bursts at typing pace over a quiet room.
std::vector<float> keyboard (double rate, size_t length, unsigned seed);
// Babble: other voices, already rendered, summed and looped to length.
std::vector<float> babble (const std::vector<std::vector<float>>& voices, size_t length);
} // namespace noise

// clean + noise scaled so that the whole-signal power ratio is snrDb.
std::vector<float> mixAtSnr (const std::vector<float>& clean, const std::vector<float>& noise, double snrDb);

} // namespace vel::denoise::bench
