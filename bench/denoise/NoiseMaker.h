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
// Brown (red) noise: -6 dB per octave, so nearly all of its power is rumble below 200 Hz; a
// headset's 15 Hz high-pass keeps it from drifting.
std::vector<float> brown (double rate, size_t length, unsigned seed);
// 50 Hz mains hum with harmonics and a little buzz, over faint hiss.
std::vector<float> hum (double rate, size_t length, unsigned seed);
// 60 Hz mains buzz: a rectifier's harmonics reaching 3 kHz with a slow beat, over faint pink noise.
std::vector<float> buzz (double rate, size_t length, unsigned seed);
// A computer fan: low-passed noise with a blade tone and slow swells.
std::vector<float> fan (double rate, size_t length, unsigned seed);
// A desk fan: a blade tone at 180 Hz with harmonics, a motor whine near 2.3 kHz and the air's
// band around 1-3 kHz, with a slight wobble of speed.
std::vector<float> deskFan (double rate, size_t length, unsigned seed);
// Inside a car: engine firing tones that follow slow changes of speed, road rumble and tyre roar,
// and wind gusts.
std::vector<float> car (double rate, size_t length, unsigned seed);
// Rain on a window: hundreds of small drop clicks a second, each a short ring, over a soft hiss
// that swells and fades.
std::vector<float> rain (double rate, size_t length, unsigned seed);
// A street: traffic rumble with cars passing every few seconds, footsteps and now and then a horn.
std::vector<float> street (double rate, size_t length, unsigned seed);
// Keystrokes: short clicky bursts at typing pace over a quiet room.
std::vector<float> keyboard (double rate, size_t length, unsigned seed);
// Babble: other voices, already rendered, summed and looped to length.
std::vector<float> babble (const std::vector<std::vector<float>>& voices, size_t length);
} // namespace noise

// clean + noise scaled so that the whole-signal power ratio is snrDb.
std::vector<float> mixAtSnr (const std::vector<float>& clean, const std::vector<float>& noise, double snrDb);

} // namespace vel::denoise::bench
