// Signals and measurements for the equaliser's tests.
#pragma once

#include "EqBands.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

namespace vel::plugintest
{

// Moves parameters 0..14 to the given slider gains, as the application's equaliser page does.
void setSliders (juce::AudioPluginInstance& plugin, const eq::BandGains& gainsDb);

// Lets a parameter change settle over silence, then records the impulse response of both channels.
std::vector<std::vector<float>> impulseResponse (juce::AudioPluginInstance& plugin, double sampleRate, double seconds);

// Magnitude in dB of a response at one frequency (a single-bin DFT, exact at any frequency).
double magnitudeDb (const std::vector<float>& response, double frequencyHz, double sampleRate);

std::vector<float> whiteNoise (int samples, unsigned seed);
std::vector<float> sine (int samples, double frequencyHz, double sampleRate, float amplitude);

// Largest absolute second difference in [from, to): a step or kink in the waveform shows up here
// far above what any smooth signal produces.
float largestSecondDifference (const std::vector<float>& x, size_t from, size_t to);

} // namespace vel::plugintest
