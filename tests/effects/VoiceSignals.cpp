/*
 * Makes and measures the test signals for the effect tests. vowel drives a glottal pulse through
 * resonators added in parallel, and glide sweeps a sine between two frequencies. fundamentalHz,
 * envelopeDb, peakOf, rmsOf and centsBetween measure what comes out. All of them work on plain
 * float vectors or pointers with counts, and hold no state between calls.
 */
#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vel::effects::test
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// Two-pole resonator with unity gain at its centre, the classic formant filter.
struct Resonator
{
    double a1, a2, gain, y1 = 0.0, y2 = 0.0;

    // For example, a 110 Hz bandwidth at 48 kHz gives r ≈ 0.99283 and a gain of 1 - r ≈ 0.00717. A
    // narrower band pushes r toward 1 and the poles toward the unit circle.
    Resonator (double frequency, double bandwidth, double sampleRate)
    {
        const double r = std::exp (-std::numbers::pi * bandwidth / sampleRate);
        a1 = -2.0 * r * std::cos (twoPi * frequency / sampleRate);
        a2 = r * r;
        gain = 1.0 - r;
    }

    double process (double x)
    {
        // The difference equation of the two poles. y1 and y2 carry the last two outputs from call
        // to call, so each resonator must see its samples in order.
        const double y = gain * x - a1 * y1 - a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// Scales the signal so its largest magnitude equals peakLevel. An all-zero signal is left as it
// is.
void normalise (std::vector<float>& signal, float peakLevel)
{
    const double peak = peakOf (signal);
    if (peak > 0.0)
        for (auto& s : signal)
            s = float (s * peakLevel / peak);
}
} // namespace

std::vector<Formant> adultVowel()
{
    return {{700.0, 110.0}, {1220.0, 120.0}, {2600.0, 160.0}};
}

std::vector<float> vowel (double sampleRate, double seconds, double f0, const std::vector<Formant>& formants,
                          float peakLevel)
{
    // The sample count is truncated, so 0.6 s at 44100 Hz gives 26460 samples.
    const int count = int (seconds * sampleRate);
    std::vector<Resonator> tract;
    for (const auto& f : formants)
        tract.emplace_back (f.frequency, f.bandwidth, sampleRate);

    std::vector<float> out (static_cast<size_t> (count));
    double phase = 0.0;
    double previousSource = 0.0;
    for (int n = 0; n < count; ++n)
    {
        // Rosenberg-like glottal flow; its derivative excites the tract (lip radiation folded in).
        phase += f0 / sampleRate;
        // Phase runs in cycles and wraps into [0, 1).
        phase -= std::floor (phase);
        const double open = 0.6;
        // A raised cosine over the first 60% of each period and closed for the rest.
        const double flow = phase < open ? 0.5 * (1.0 - std::cos (2.0 * std::numbers::pi * phase / open)) : 0.0;
        const double source = flow - previousSource;
        previousSource = flow;
        double y = 0.0;
        // Every resonator takes the same source and their outputs are summed, so the formants act
        // in parallel.
        for (auto& r : tract)
            y += r.process (source);
        out[size_t (n)] = float (y);
    }
    // Scaled last, so the level is set by peakLevel whatever gain the resonators give.
    normalise (out, peakLevel);
    return out;
}

std::vector<float> glide (double sampleRate, double seconds, double startHz, double endHz, float level)
{
    const int count = int (seconds * sampleRate);
    std::vector<float> out (static_cast<size_t> (count));
    double phase = 0.0;
    for (int n = 0; n < count; ++n)
    {
        // The frequency moves exponentially, from startHz at n = 0 toward endHz at the last
        // sample, without quite reaching it.
        const double f = startHz * std::pow (endHz / startHz, double (n) / count);
        // The phase is accumulated rather than computed from f directly, so the sweep stays
        // continuous.
        phase += twoPi * f / sampleRate;
        out[size_t (n)] = float (level * std::sin (phase));
    }
    return out;
}

double fundamentalHz (const float* x, int count, double sampleRate, double minHz, double maxHz)
{
    // For example, 48 kHz with minHz 80 and maxHz 400 searches lags 120 to 600, given at least
    // 1200 samples. With too narrow a range it returns 0.
    const int minLag = std::max (2, int (sampleRate / maxHz));
    const int maxLag = std::min (count / 2, int (sampleRate / minHz));
    if (maxLag <= minLag + 2)
        return 0.0;

    // Normalised square difference (as in the McLeod pitch method): 1 at a perfect period.
    std::vector<double> nsdf (size_t (maxLag + 2), 0.0);
    for (int lag = minLag - 1; lag <= maxLag + 1; ++lag)
    {
        double r = 0.0, m = 0.0;
        for (int n = 0; n + lag < count; ++n)
        {
            r += double (x[n]) * x[n + lag];
            m += double (x[n]) * x[n] + double (x[n + lag]) * x[n + lag];
        }
        nsdf[size_t (lag)] = m > 0.0 ? 2.0 * r / m : 0.0;
    }
    double best = 0.0;
    for (int lag = minLag; lag <= maxLag; ++lag)
        best = std::max (best, nsdf[size_t (lag)]);
    // Returns 0 when no lag reaches 0.5, which treats the signal as having no clear period.
    if (best < 0.5)
        return 0.0;
    // The first peak that comes close to the best: avoids picking a multiple of the period.
    for (int lag = minLag; lag <= maxLag; ++lag)
    {
        const double v = nsdf[size_t (lag)];
        if (v >= 0.9 * best && v >= nsdf[size_t (lag - 1)] && v >= nsdf[size_t (lag + 1)])
        {
            const double a = nsdf[size_t (lag - 1)], b = v, c = nsdf[size_t (lag + 1)];
            const double denominator = a - 2.0 * b + c;
            // Fits a parabola through the three points. For a = 0.8, b = 1.0 and c = 0.9 the shift
            // is 0.1667, so lag 120 becomes 120.1667 and 48 kHz gives about 399.4 Hz.
            const double shift = denominator != 0.0 ? 0.5 * (a - c) / denominator : 0.0;
            return sampleRate / (lag + shift);
        }
    }
    return 0.0;
}

double centsBetween (double measuredHz, double expectedHz)
{
    // For example, 880 Hz measured against 440 Hz gives 1200 cents, and a measurement below the
    // expected value gives a negative result.
    return 1200.0 * std::log2 (measuredHz / expectedHz);
}

std::vector<double> envelopeDb (const float* x, int count, double sampleRate, const std::vector<double>& atHz,
                                double bandwidthHz)
{
    // A Hann-windowed DFT evaluated directly on the bins each band needs: slow but exact, and
    // tests look at short stretches only.
    const double binHz = sampleRate / count;
    std::vector<double> result;
    for (double centre : atHz)
    {
        // Starts at bin 1 so the DC bin is never included.
        const int first = std::max (1, int ((centre - bandwidthHz) / binHz));
        const int last = int ((centre + bandwidthHz) / binHz);
        double sumDb = 0.0;
        int bins = 0;
        for (int k = first; k <= last; ++k)
        {
            std::complex<double> acc;
            for (int n = 0; n < count; ++n)
            {
                const double w = 0.5 - 0.5 * std::cos (twoPi * n / count);
                acc += w * double (x[n]) * std::polar (1.0, -twoPi * k * n / count);
            }
            // The 1e-20 floor keeps a silent bin at -200 dB instead of the logarithm of zero.
            sumDb += 10.0 * std::log10 (std::norm (acc) + 1e-20);
            ++bins;
        }
        // The bins' dB values are averaged, not their power. A band too narrow to hold a bin
        // reports -200.
        result.push_back (bins > 0 ? sumDb / bins : -200.0);
    }
    return result;
}

double peakOf (const std::vector<float>& signal, int from)
{
    double peak = 0.0;
    // A negative from is treated as 0.
    for (size_t n = size_t (std::max (0, from)); n < signal.size(); ++n)
        peak = std::max (peak, double (std::abs (signal[n])));
    return peak;
}

double rmsOf (const float* x, int count)
{
    double sum = 0.0;
    for (int n = 0; n < count; ++n)
        sum += double (x[n]) * x[n];
    // An empty count gives 0 rather than dividing by zero.
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

} // namespace vel::effects::test
