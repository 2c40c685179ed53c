/*
 * Builds the signals and measures the dynamics tests share: sines and constant levels set in dB, a
 * mono run through VoiceDynamics, and peak and step measures. runDynamics takes the latency from
 * prepare, pads the signal and trims it back so input and output line up.
 */
#include "DynamicsRig.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects::test
{

std::vector<float> toneAt (double sampleRate, double seconds, float levelDb, double frequency)
{
    std::vector<float> out (size_t (seconds * sampleRate));
    const double amplitude = std::pow (10.0, levelDb / 20.0);
    for (size_t n = 0; n < out.size(); ++n)
        out[n] = float (amplitude * std::sin (2.0 * std::numbers::pi * frequency * double (n) / sampleRate));
    return out;
}

std::vector<float> levelSteps (double sampleRate, const std::vector<std::pair<double, float>>& secondsAndDb)
{
    std::vector<float> out;
    for (const auto& [seconds, db] : secondsAndDb)
        out.insert (out.end(), size_t (seconds * sampleRate), float (std::pow (10.0, db / 20.0)));
    return out;
}

std::vector<float> runDynamics (const DynamicsSettings& settings, double sampleRate, std::vector<float> signal,
                                int blockSize)
{
    VoiceDynamics dynamics;
    const int latency = dynamics.prepare (sampleRate);
    dynamics.setSettings (settings);
    const int total = int (signal.size());
    // The latency's worth of trailing zeros pushes the last real input out of the lookahead.
    // Trimming the same count from the front then realigns the output.
    signal.resize (size_t (total + latency), 0.0f);
    for (int start = 0; start < int (signal.size()); start += blockSize)
    {
        float* channel[] = {signal.data() + start};
        // The final block may be shorter than blockSize.
        dynamics.process (channel, 1, std::min (blockSize, int (signal.size()) - start));
    }
    signal.erase (signal.begin(), signal.begin() + latency);
    return signal;
}

float peakDb (const std::vector<float>& signal, double fromSeconds, double toSeconds, double sampleRate)
{
    const auto from = signal.begin() + std::ptrdiff_t (fromSeconds * sampleRate);
    // Only the end is clamped to the signal; fromSeconds must fall inside it.
    const auto to = signal.begin() + std::ptrdiff_t (std::min (double (signal.size()), toSeconds * sampleRate));
    float peak = 0.0f;
    for (auto it = from; it < to; ++it)
        peak = std::max (peak, std::abs (*it));
    // The tiny offset turns silence into a finite, very low dB instead of log10 (0).
    return 20.0f * std::log10 (peak + 1.0e-30f);
}

float largestStep (const std::vector<float>& signal, int fromSample)
{
    float step = 0.0f;
    // Starts at sample 1 or later so that n - 1 is always valid.
    for (size_t n = size_t (std::max (1, fromSample)); n < signal.size(); ++n)
        step = std::max (step, std::abs (signal[n] - signal[n - 1]));
    return step;
}

DynamicsSettings neutralDynamics()
{
    DynamicsSettings s;
    // A range of 0 lets the gate take nothing off and a ratio of 1 leaves levels unchanged.
    s.gateRangeDb = 0.0f;
    s.ratio = 1.0f;
    s.ceilingDb = 0.0f;
    return s;
}

} // namespace vel::effects::test
