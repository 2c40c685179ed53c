// The voices the library's signature tests play into the effects: sentences spoken by espeak-ng
// (a man and a woman, English and Mandarin) at a headset microphone's level, and a sung glide.
#pragma once

#include "LibraryEffect.h"

#include <string>
#include <vector>

namespace vel::librarytest
{

struct Speaker
{
    std::string label; // for messages, e.g. "Mandarin, woman"
    std::string voice; // espeak-ng voice
    std::string text;
};

const std::vector<Speaker>& speakers();

// The speaker's sentence after 0.3 s of silence and followed by 2 s of it (room for tails), peaks
// at -6 dBFS; spoken once per run.
const std::vector<float>& spoken (const Speaker& speaker);

// An open vowel sung from startHz to endHz over `seconds` with the pitch rising evenly in cents,
// after 0.3 s of silence.
std::vector<float> sungGlide (double startHz, double endHz, double seconds);

// A man's vowel at 120 Hz that starts at once after 0.3 s of silence and lasts 0.5 s: its onset
// in and out gives an effect's delay.
const std::vector<float>& vowelProbe();

// The effect named as the microphone page posts it, run on a voice; the renders are kept for the run.
const listening::StereoSignal& rendered (const std::string& effect, const std::vector<float>& voice);

// The one player of the run, on build/bin; released before the framework shuts down.
listening::LibraryEffect& player();
void releasePlayer();

} // namespace vel::librarytest
