/*
 * Builds a low test voice and turns shifter output into numbers the tests compare. The voice is a
 * phase-driven unit pulse train fed through two resonators, then scaled to a fixed peak. shifted
 * runs a copy of a signal through a fresh VoiceShifter in place, block by block. The measures are
 * envelope shape, harmonic-to-noise ratio and delay, and they share no state. Each Ringer keeps
 * its own two-sample memory, which starts at rest.
 */
#include "ShifterMeasures.h"

#include "VoiceShifter.h"
#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects::test
{
namespace
{
// Two-pole resonator with unity gain at DC scaled by (1 - pole radius), as the shared vowel's.
struct Ringer
{
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;

    Ringer (double frequency, double bandwidth, double sampleRate)
    {
        // The pole radius comes from the bandwidth. For 60 Hz at 48000 Hz, r = exp(−0.003927) ≈
        // 0.99608, so the gain is about 0.0039.
        const double r = std::exp (-std::numbers::pi * bandwidth / sampleRate);
        a1 = -2.0 * r * std::cos (2.0 * std::numbers::pi * frequency / sampleRate);
        a2 = r * r;
        gain = 1.0 - r;
    }

    double process (double x)
    {
        // The recursion is kept unscaled, and the gain is applied only to what is returned.
        const double y = x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return gain * y;
    }
};
} // namespace

std::vector<float> ringingLowVoice (double sampleRate, double seconds, double f0, double firstFormantHz,
                                    double bandwidthHz)
{
    Ringer first (firstFormantHz, bandwidthHz, sampleRate), second (2400.0, 200.0, sampleRate);
    std::vector<float> out (size_t (seconds * sampleRate));
    double phase = 0.0;
    for (auto& sample : out)
    {
        // A pulse of height 1 falls on each sample where the phase passes 1, and floor wraps the
        // phase back. At 76 Hz and 48000 Hz the period is 631.6 samples, so the gaps between
        // pulses are a mix of 631 and 632 samples.
        phase += f0 / sampleRate;
        const double pulse = phase >= 1.0 ? 1.0 : 0.0;
        phase -= std::floor (phase);
        sample = float (first.process (pulse) + 0.3 * second.process (pulse));
    }
    const double peak = peakOf (out);
    for (auto& sample : out)
        sample = float (sample * 0.5 / peak);
    return out;
}

std::vector<float> shifted (std::vector<float> signal, double sampleRate, float pitchRatio, float formantRatio,
                            int blockSize)
{
    VoiceShifter shifter;
    shifter.prepare (sampleRate, blockSize, 1);
    // The last block may be short. For example, 1000 samples at 512 are run as 512, then 488.
    for (size_t start = 0; start < signal.size(); start += size_t (blockSize))
    {
        float* channel[] = {signal.data() + start};
        shifter.process (channel, 1, int (std::min (size_t (blockSize), signal.size() - start)), pitchRatio,
                         formantRatio);
    }
    return signal;
}

std::vector<double> envelopeShape (const std::vector<float>& signal, double sampleRate, double from, double to,
                                   const std::vector<double>& atHz)
{
    const int frame = int (0.01 * sampleRate);
    std::vector<double> sum (atHz.size(), 0.0);
    int frames = 0;
    // Frames are 480 samples at 48 kHz, and a partial frame at the end is dropped. The range 0.3
    // to 0.9 s gives 60 frames.
    for (int start = int (from * sampleRate); start + frame <= int (to * sampleRate); start += frame, ++frames)
    {
        const auto db = envelopeDb (signal.data() + start, frame, sampleRate, atHz, 200.0);
        for (size_t i = 0; i < atHz.size(); ++i)
            sum[i] += db[i];
    }
    double mean = 0.0;
    for (auto& value : sum)
        mean += (value /= std::max (1, frames));
    mean /= double (sum.size());
    for (auto& value : sum)
        value -= mean;
    return sum;
}

double meanAbsoluteDifference (const std::vector<double>& a, const std::vector<double>& b)
{
    double sum = 0.0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs (a[i] - b[i]);
    return sum / double (a.size());
}

double harmonicToNoiseDb (const float* x, int count, double sampleRate, double f0Hz)
{
    const double period = sampleRate / f0Hz;
    double best = 0.0;
    // Lags are stepped 0.05 samples apart within ±3 % of the period. At 220 Hz and 48 kHz the
    // period is 218.18, so about 262 lags are tried.
    for (double lag = 0.97 * period; lag <= 1.03 * period; lag += 0.05)
    {
        const int whole = int (lag);
        const double fraction = lag - whole;
        double cross = 0.0, energy = 0.0;
        for (int n = 0; n + whole + 1 < count; ++n)
        {
            const double later = (1.0 - fraction) * x[n + whole] + fraction * x[n + whole + 1];
            cross += x[n] * later;
            energy += double (x[n]) * x[n] + later * later;
        }
        if (energy > 0.0)
            best = std::max (best, 2.0 * cross / energy);
    }
    best = std::min (best, 1.0 - 1.0e-9);
    // The ratio best/(1−best) is taken in dB. A best of 0.9997 gives 10·log10(3332) ≈ 35.2 dB.
    return 10.0 * std::log10 (std::max (best, 1.0e-9) / (1.0 - best));
}

int delayByCorrelation (const std::vector<float>& input, const std::vector<float>& output, int maximumLag)
{
    int bestLag = 0;
    double best = -1.0e300;
    for (int lag = 0; lag <= maximumLag; ++lag)
    {
        double sum = 0.0;
        for (size_t n = 0; n + size_t (lag) < output.size() && n < input.size(); ++n)
            sum += double (input[n]) * output[n + size_t (lag)];
        // Only a strictly larger sum replaces the best, so ties keep the smaller lag. The sums are
        // not normalised.
        if (sum > best)
        {
            best = sum;
            bestLag = lag;
        }
    }
    return bestLag;
}

} // namespace vel::effects::test
