/*
 * Test helpers for VoiceTone. sine synthesises a test tone. runTone passes a mono signal through a
 * freshly prepared VoiceTone in fixed-size blocks and trims the latency, so the output lines up
 * with the input. sineGainDb combines the two and turns the RMS of the second half into a gain.
 * amplitudeAt reads one component with a Hann-windowed single-frequency DFT, and largestStep finds
 * the biggest jump between neighbouring samples.
 */
#include "ToneRig.h"

#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vel::effects::test
{

std::vector<float> sine (double sampleRate, double seconds, double frequency, float amplitude)
{
    std::vector<float> out (size_t (seconds * sampleRate));
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = float (amplitude * std::sin (2.0 * std::numbers::pi * frequency * double (n) / sampleRate));
    return out;
}

// The signal is taken by value and padded with latency zeros so its tail comes out. The first
// latency samples are then dropped, so the output is as long as the input. The last block may be
// shorter than blockSize.
std::vector<float> runTone (const ToneSettings& settings, double sampleRate, std::vector<float> signal, int blockSize)
{
    VoiceTone tone;
    const int latency = tone.prepare (sampleRate);
    tone.setSettings (settings);
    const int total = int (signal.size());
    signal.resize (size_t (total + latency), 0.0f);
    for (int start = 0; start < int (signal.size()); start += blockSize)
    {
        float* channel[] = {signal.data() + start};
        tone.process (channel, 1, std::min (blockSize, int (signal.size()) - start));
    }
    signal.erase (signal.begin(), signal.begin() + latency);
    return signal;
}

double sineGainDb (const ToneSettings& settings, double sampleRate, double frequency)
{
    constexpr float amplitude = 0.25f;
    const auto out = runTone (settings, sampleRate, sine (sampleRate, 0.6, frequency, amplitude));
    // For 0.6 s at 48 kHz this is 28800 samples, so the last 14400 are measured after the filters
    // settle.
    const int half = int (out.size() / 2);
    return 20.0 * std::log10 (rmsOf (out.data() + half, half) / (amplitude / std::numbers::sqrt2));
}

double amplitudeAt (const std::vector<float>& signal, int from, int count, double frequency, double sampleRate)
{
    std::complex<double> sum;
    double windowSum = 0.0;
    for (int n = 0; n < count; ++n)
    {
        // This is a Hann window. A sine of amplitude A gives |sum| ≈ A·windowSum/2, so doubling
        // and dividing by windowSum recovers A.
        const double w = 0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * n / count);
        windowSum += w;
        sum += w * double (signal[size_t (from + n)]) *
               std::polar (1.0, -2.0 * std::numbers::pi * frequency * n / sampleRate);
    }
    return 2.0 * std::abs (sum) / windowSum;
}

float largestStep (const std::vector<float>& signal, int fromSample)
{
    float step = 0.0f;
    // The loop starts at index 1 or later so that n − 1 is always valid.
    for (size_t n = size_t (std::max (1, fromSample)); n < signal.size(); ++n)
        step = std::max (step, std::abs (signal[n] - signal[n - 1]));
    return step;
}

} // namespace vel::effects::test
