// What the library's signature tests measure on a voice before and after an effect: onset and
// delay, loudness, crest factor, pitch, spectrum, reverb tail and steps. Signals are mono or one
// channel of the effect's output, at the rate given.
#pragma once

#include <vector>

namespace vel::librarytest
{

constexpr double rate = 48000.0;

// First sample within 40 dB of the signal's peak: where a sound that starts abruptly out of
// silence begins.
int onsetSample (const std::vector<float>& signal);

// Integrated loudness in LUFS (K-weighted, gated at -70 LUFS and 10 LU below the ungated level);
// a mono voice counts once per channel, as it is heard on both.
double loudnessLufs (const std::vector<float>& left, const std::vector<float>& right);

double peakDb (const std::vector<float>& signal);

// Peak over the mean power of the 20 ms frames where the voice speaks: those in which `voice`
// (the dry voice, or the signal itself) is within 30 dB of its loudest frame.
double crestDb (const std::vector<float>& signal, const std::vector<float>& voice);

// Levels of 20 ms frames in dB.
std::vector<double> frameLevelsDb (const std::vector<float>& signal, int frameSamples = 960);

// The fundamental of 40 ms frames every `hop` samples (0 where the frame is unvoiced or more than
// 30 dB below the loudest frame), from 60 to 900 Hz.
std::vector<double> pitchTrack (const std::vector<float>& signal, int hop = 960);

// Median over frames voiced in both of the pitch of `wet` relative to `dry`, in cents; `lag` is the
// wet track's delay in frames.
double medianCentsBetween (const std::vector<double>& dry, const std::vector<double>& wet, int lag);

// Interquartile range of the voiced frames' pitch, in cents.
double pitchSpreadCents (const std::vector<double>& track);

// Long-term average spectrum of the frames within `withinDb` of the loudest, in third-octave bands
// centred every semitone from `lowHz` to `highHz`; dB.
struct BandSpectrum
{
    double lowHz = 0.0;
    std::vector<double> levelsDb; // band k centred at lowHz * 2^(k/12)
    double centreHz (int k) const;
    double levelBetween (double fromHz, double toHz) const; // mean power of the bands in the range, dB
};
BandSpectrum bandSpectrum (const std::vector<float>& signal, double lowHz = 60.0, double highHz = 12000.0,
                           double withinDb = 30.0);

// The spectral envelope: each loud frame's log spectrum smoothed by its cepstrum (quefrencies
// under 1.2 ms kept, so the harmonics of any pitch up to 800 Hz are gone and the vocal tract's
// resonances stay), averaged in dB and read every semitone from lowHz to highHz.
BandSpectrum spectralEnvelope (const std::vector<float>& signal, double lowHz = 200.0, double highHz = 8000.0);

// Over the frames where the signal speaks (within 10 dB of its loudest 4096-sample frame), the
// median of the level in [fromHz, toHz] against the level in 400-3000 Hz, dB. Being a median, a
// few frames spoilt by a click do not move it.
double medianBandContrastDb (const std::vector<float>& signal, double fromHz, double toHz);

// Median over the 20 ms frames where `reference` is within 25 dB of its loudest of the level of
// `signal` against `reference`, dB (the two lined up).
double medianLevelDifferenceDb (const std::vector<float>& reference, const std::vector<float>& signal);

// How far the wet spectral envelope is moved against the dry one, in semitones: the shift that
// best lines up the dry envelope's 400 Hz to 3.5 kHz with the wet one, levels normalised; both
// read from the same lowest frequency.
double envelopeShiftSemitones (const BandSpectrum& dry, const BandSpectrum& wet);

// The largest difference between the level-normalised band spectra from 300 Hz to 5 kHz, dB.
double envelopeDifferenceDb (const BandSpectrum& dry, const BandSpectrum& wet);

// Seconds from the end of the voice (the dry's last frame within 40 dB of its loudest) until the
// wet has fallen 30 dB below its level over the voice's last 100 ms.
double tailDecaySeconds (const std::vector<float>& dry, const std::vector<float>& wet);

// Frames where the dry voice is within 25 dB of its loudest but the wet one, `delay` samples
// later, is more than 30 dB quieter than the dry frame.
int dropouts (const std::vector<float>& dry, const std::vector<float>& wet, int delay);

// The stretch of `twoLoops` (a recording of at least two loops of a repeated signal, begun anywhere
// in it) as long as `reference` (one loop) whose levels line up best with it: found to 10 ms by
// the 10 ms levels, then to 1 ms by the 1 ms levels.
std::vector<float> loopAlignedTo (const std::vector<float>& reference, const std::vector<float>& twoLoops);

// The largest sample-to-sample step in [from, to).
double largestStep (const std::vector<float>& signal, int from = 0, int to = -1);

} // namespace vel::librarytest
