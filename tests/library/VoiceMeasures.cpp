/*
 * Measures that compare a voice before and after an effect: peak, gated loudness, crest factor,
 * pitch, spectra, room tails and dropouts, and a way to line up a looped capture with its
 * reference. Most measures cut signals into fixed frames, turn powers into decibels through toDb,
 * and skip frames far below the loudest one so that pauses do not count. The spectral measures
 * share one radix-2 transform and a Hann window over half-overlapping frames. BandSpectrum is a
 * grid of bands a semitone apart from lowHz, filled by bandSpectrum or spectralEnvelope and read
 * by levelBetween, envelopeShiftSemitones and envelopeDifferenceDb. The frame-by-frame comparisons
 * index dry and wet by the same frame number, so the tests pass captures through loopAlignedTo
 * first.
 */
#include "VoiceMeasures.h"

#include "VoiceSignals.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vel::librarytest
{
namespace
{
// Level given to any power at or below 1e-20, so silence yields a finite number that every audible
// frame beats.
constexpr double floorDb = -200.0;

// Power, not amplitude, in decibels: a power of 0.01 gives -20 dB.
double toDb (double power)
{
    return power > 1e-20 ? 10.0 * std::log10 (power) : floorDb;
}

// Power of 2-ms windows, one per window.
std::vector<double> shortPowers (const std::vector<float>& signal, int window)
{
    // Non-overlapping windows; trailing samples that do not fill a whole window are dropped, so
    // 1000 samples with a window of 960 give one power, and a signal shorter than one window gives
    // none.
    std::vector<double> powers;
    for (size_t start = 0; start + size_t (window) <= signal.size(); start += size_t (window))
    {
        double sum = 0.0;
        for (int n = 0; n < window; ++n)
            sum += double (signal[start + size_t (n)]) * signal[start + size_t (n)];
        powers.push_back (sum / window);
    }
    return powers;
}

// Transposed direct form II with a0 taken as 1; z1 and z2 carry state from sample to sample, so an
// instance must see one signal's samples in order.
struct Biquad
{
    double b0, b1, b2, a1, a2, z1 = 0.0, z2 = 0.0;
    double process (double x)
    {
        const double y = b0 * x + z1;
        z1 = b1 * x - a1 * y + z2;
        z2 = b2 * x - a2 * y;
        return y;
    }
};

// The two K-weighting stages at 48 kHz: the head's high shelf and the revised low-frequency B curve.
std::vector<double> kWeighted (const std::vector<float>& signal)
{
    // Both stages start from zero state on every call, so each signal is weighted on its own; the
    // shelf runs before the high-pass.
    Biquad shelf{1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585};
    Biquad highPass{1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621};
    std::vector<double> out (signal.size());
    for (size_t n = 0; n < signal.size(); ++n)
        out[n] = highPass.process (shelf.process (signal[n]));
    return out;
}

// In-place, unnormalised forward transform; the size must be a power of two. This first loop puts
// the elements in bit-reversed order: with eight, index 1 (001) swaps with 4 (100).
void fft (std::vector<std::complex<double>>& a)
{
    const size_t n = a.size();
    for (size_t i = 1, j = 0; i < n; ++i)
    {
        size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (a[i], a[j]);
    }
    // Butterfly passes, each merging transforms of half the length into ones of `length`.
    for (size_t length = 2; length <= n; length <<= 1)
    {
        const auto step = std::polar (1.0, -2.0 * std::numbers::pi / double (length));
        for (size_t i = 0; i < n; i += length)
        {
            std::complex<double> w (1.0);
            for (size_t k = 0; k < length / 2; ++k)
            {
                const auto u = a[i + k], v = a[i + k + length / 2] * w;
                a[i + k] = u + v;
                a[i + k + length / 2] = u - v;
                w *= step;
            }
        }
    }
}

// Takes a copy because nth_element reorders it. For an even count this is the higher middle value:
// {1, 2, 3, 4} gives 3. An empty set gives 0.
double median (std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::nth_element (values.begin(), values.begin() + long (values.size() / 2), values.end());
    return values[values.size() / 2];
}

// Keeps the bands whose centres lie between fromHz and toHz and removes their mean, so only the
// shape remains; firstBand is the index of the first kept band, or -1 when none is.
std::vector<double> normalisedBands (const BandSpectrum& spectrum, double fromHz, double toHz, int& firstBand)
{
    std::vector<double> bands;
    firstBand = -1;
    for (int k = 0; k < int (spectrum.levelsDb.size()); ++k)
    {
        if (spectrum.centreHz (k) < fromHz || spectrum.centreHz (k) > toHz)
            continue;
        if (firstBand < 0)
            firstBand = k;
        bands.push_back (spectrum.levelsDb[size_t (k)]);
    }
    double mean = 0.0;
    for (double b : bands)
        mean += b / double (bands.size());
    for (auto& b : bands)
        b -= mean;
    return bands;
}
} // namespace

// The first sample that reaches 1% of the peak magnitude (40 dB down); an empty or silent signal
// gives -1.
int onsetSample (const std::vector<float>& signal)
{
    double peak = 0.0;
    for (float x : signal)
        peak = std::max (peak, double (std::abs (x)));
    for (size_t n = 0; n < signal.size(); ++n)
        if (peak > 0.0 && std::abs (signal[n]) >= 0.01 * peak)
            return int (n);
    return -1;
}

// Gated loudness over 400 ms blocks stepped by 100 ms, adding both channels' weighted power;
// callers pass one signal as both channels. Two gates: blocks above -70, then blocks within 10 of
// the first gate's mean, so if the blocks above -70 average -20 the second gate sits at -30.
double loudnessLufs (const std::vector<float>& left, const std::vector<float>& right)
{
    const auto l = kWeighted (left), r = kWeighted (right);
    const size_t block = size_t (0.4 * rate), hop = block / 4;
    std::vector<double> blocks;
    for (size_t start = 0; start + block <= l.size(); start += hop)
    {
        double sum = 0.0;
        for (size_t n = start; n < start + block; ++n)
            sum += l[n] * l[n] + r[n] * r[n];
        blocks.push_back (sum / double (block));
    }
    // No block passing gives zero power, which toDb turns into the floor level.
    auto gatedMean = [&blocks] (double gateLufs)
    {
        double sum = 0.0;
        int count = 0;
        for (double z : blocks)
            if (-0.691 + toDb (z) > gateLufs)
            {
                sum += z;
                ++count;
            }
        return count > 0 ? sum / count : 0.0;
    };
    const double ungated = -0.691 + toDb (gatedMean (-70.0));
    return -0.691 + toDb (gatedMean (ungated - 10.0));
}

// 1.0 gives 0 dBFS and 0.5 about -6.0; the 1e-30 keeps silence finite.
double peakDb (const std::vector<float>& signal)
{
    double peak = 0.0;
    for (float s : signal)
        peak = std::max (peak, double (std::abs (s)));
    return 20.0 * std::log10 (peak + 1e-30);
}

std::vector<double> frameLevelsDb (const std::vector<float>& signal, int frameSamples)
{
    std::vector<double> levels;
    for (double p : shortPowers (signal, frameSamples))
        levels.push_back (toDb (p));
    return levels;
}

// Peak of `signal` against its mean power, over the 960-sample frames where `voice` is within 30
// dB (a power ratio of 1e-3) of its loudest. With the dry voice as `voice` both the dry and the
// wet crest factors are taken over the same spoken frames. A 0 dBFS peak over a mean power of -18
// dB gives 18 dB.
double crestDb (const std::vector<float>& signal, const std::vector<float>& voice)
{
    const auto powers = shortPowers (signal, 960), voicePowers = shortPowers (voice, 960);
    const double loudest = *std::max_element (voicePowers.begin(), voicePowers.end());
    double sum = 0.0;
    int count = 0;
    for (size_t i = 0; i < std::min (powers.size(), voicePowers.size()); ++i)
        if (voicePowers[i] >= loudest * 1e-3)
        {
            sum += powers[i];
            ++count;
        }
    return peakDb (signal) - toDb (sum / count);
}

// Averages sample pairs to halve the rate, dropping an odd last sample. Frames of 960 half-rate
// samples every hop/2, so track index i starts at full-rate sample i*hop. Frames whose RMS is
// below 0.0316 of the loudest (about 30 dB down) get 0; the rest get a fundamental searched
// between 60 and 900 Hz.
std::vector<double> pitchTrack (const std::vector<float>& signal, int hop)
{
    // Halved rate: four times less work, and nothing of a voice's fundamental is lost.
    std::vector<float> half (signal.size() / 2);
    for (size_t n = 0; n < half.size(); ++n)
        half[n] = 0.5f * (signal[2 * n] + signal[2 * n + 1]);
    constexpr int frame = 960; // 40 ms at 24 kHz
    const int halfHop = hop / 2;
    std::vector<double> levels, track;
    for (size_t start = 0; start + frame <= half.size(); start += size_t (halfHop))
        levels.push_back (effects::test::rmsOf (half.data() + start, frame));
    const double loudest = levels.empty() ? 0.0 : *std::max_element (levels.begin(), levels.end());
    for (size_t i = 0; i < levels.size(); ++i)
        track.push_back (
            levels[i] > loudest * 0.0316
                ? effects::test::fundamentalHz (half.data() + i * size_t (halfHop), frame, rate / 2, 60.0, 900.0)
                : 0.0);
    return track;
}

// `lag` pairs dry frame i with wet frame i+lag; only frames where both tracks found a pitch count,
// and the result is the median of centsBetween(wet, dry), 0 when none count.
double medianCentsBetween (const std::vector<double>& dry, const std::vector<double>& wet, int lag)
{
    std::vector<double> cents;
    for (size_t i = 0; i < dry.size(); ++i)
    {
        const long j = long (i) + lag;
        if (j >= 0 && j < long (wet.size()) && dry[i] > 0.0 && wet[size_t (j)] > 0.0)
            cents.push_back (effects::test::centsBetween (wet[size_t (j)], dry[i]));
    }
    return median (cents);
}

// The spread between the quartiles of the voiced frames' pitch in cents; the 100 Hz reference
// cancels in the difference. Frames at 100, 100, 200 and 200 Hz give 0, 0, 1200 and 1200 cents,
// and indices 3 and 1 give 1200. Fewer than four voiced frames give 0.
double pitchSpreadCents (const std::vector<double>& track)
{
    std::vector<double> cents;
    for (double f : track)
        if (f > 0.0)
            cents.push_back (1200.0 * std::log2 (f / 100.0));
    if (cents.size() < 4)
        return 0.0;
    std::sort (cents.begin(), cents.end());
    return cents[cents.size() * 3 / 4] - cents[cents.size() / 4];
}

// With lowHz 100, band 12 is centred on 200 Hz.
double BandSpectrum::centreHz (int k) const
{
    return lowHz * std::pow (2.0, k / 12.0);
}

// Averages the bands' power, not their decibels, over centres inside the range with both ends
// included; no band inside gives the floor.
double BandSpectrum::levelBetween (double fromHz, double toHz) const
{
    double sum = 0.0;
    int count = 0;
    for (int k = 0; k < int (levelsDb.size()); ++k)
        if (centreHz (k) >= fromHz && centreHz (k) <= toHz)
        {
            sum += std::pow (10.0, levelsDb[size_t (k)] / 10.0);
            ++count;
        }
    return count > 0 ? toDb (sum / count) : floorDb;
}

// `powers` only tells whether one whole 4096-sample frame fits. The average power spectrum sums
// Hann-windowed frames that step by half a frame, skipping frames whose RMS lies more than
// withinDb below the loudest frame's. Levels are relative: no window or frame count is divided
// out.
BandSpectrum bandSpectrum (const std::vector<float>& signal, double lowHz, double highHz, double withinDb)
{
    constexpr size_t size = 4096;
    const auto powers = shortPowers (signal, int (size));
    std::vector<double> average (size / 2 + 1, 0.0);
    if (!powers.empty())
    {
        double loudestFrame = 0.0;
        for (size_t start = 0; start + size <= signal.size(); start += size / 2)
            loudestFrame = std::max (loudestFrame, effects::test::rmsOf (signal.data() + start, int (size)));
        std::vector<std::complex<double>> bins (size);
        for (size_t start = 0; start + size <= signal.size(); start += size / 2)
        {
            if (effects::test::rmsOf (signal.data() + start, int (size)) <
                loudestFrame * std::pow (10.0, -withinDb / 20.0))
                continue;
            for (size_t n = 0; n < size; ++n)
                bins[n] = signal[start + n] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * double (n) / size));
            fft (bins);
            for (size_t k = 0; k < average.size(); ++k)
                average[k] += std::norm (bins[k]);
        }
    }

    BandSpectrum spectrum;
    spectrum.lowHz = lowHz;
    const double binHz = rate / double (size);
    // Each band averages the bins from its centre times 2^(-1/6) to times 2^(1/6), so neighbouring
    // bands overlap. At 48 kHz a bin is about 11.72 Hz, and the band at 1000 Hz spans 891 to 1122
    // Hz, bins 77 to 95.
    for (int k = 0; spectrum.centreHz (k) <= highHz; ++k)
    {
        const double centre = spectrum.centreHz (k);
        const auto first = size_t (std::ceil (centre * std::pow (2.0, -1.0 / 6.0) / binHz));
        const auto last = std::min (average.size() - 1, size_t (centre * std::pow (2.0, 1.0 / 6.0) / binHz));
        double sum = 0.0;
        for (size_t b = first; b <= last; ++b)
            sum += average[b];
        spectrum.levelsDb.push_back (toDb (sum / double (std::max<size_t> (1, last + 1 - first))));
    }
    return spectrum;
}

// Cepstral smoothing: each 2048-sample frame's log magnitude is transformed, only the first `keep`
// quefrencies (about 1.2 ms, 57 samples at 48 kHz) and their mirror are kept, and transforming
// back gives a smoothed log spectrum. Frames about 30 dB below the loudest are skipped.
BandSpectrum spectralEnvelope (const std::vector<float>& signal, double lowHz, double highHz)
{
    constexpr size_t size = 2048;
    constexpr size_t keep = size_t (0.0012 * rate);
    std::vector<double> average (size / 2 + 1, 0.0);
    double loudestFrame = 0.0;
    for (size_t start = 0; start + size <= signal.size(); start += size / 2)
        loudestFrame = std::max (loudestFrame, effects::test::rmsOf (signal.data() + start, int (size)));
    int frames = 0;
    std::vector<std::complex<double>> bins (size);
    for (size_t start = 0; start + size <= signal.size(); start += size / 2)
    {
        if (effects::test::rmsOf (signal.data() + start, int (size)) < loudestFrame * 0.0316)
            continue;
        for (size_t n = 0; n < size; ++n)
            bins[n] = signal[start + n] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * double (n) / size));
        fft (bins);
        for (auto& b : bins)
            b = std::log (std::abs (b) + 1e-9);
        fft (bins); // the log spectrum is real and even, so the forward transform serves as the inverse
        // Zeroing from keep to size-keep leaves the low quefrencies and their mirrored
        // counterparts at the top.
        for (size_t q = keep; q <= size - keep; ++q)
            bins[q] = 0.0;
        fft (bins);
        // 20/ln 10 turns natural-log magnitude into decibels; dividing by size undoes the second
        // unnormalised transform.
        for (size_t k = 0; k < average.size(); ++k)
            average[k] += 20.0 / std::log (10.0) * bins[k].real() / double (size);
        ++frames;
    }

    BandSpectrum envelope;
    envelope.lowHz = lowHz;
    const double binHz = rate / double (size);
    // Each band is read at its centre by linear interpolation between neighbouring bins, not
    // averaged over a band; with no frame kept every band gets the floor.
    for (int k = 0; envelope.centreHz (k) <= highHz; ++k)
    {
        const double position = envelope.centreHz (k) / binHz;
        const auto below = std::min (average.size() - 2, size_t (position));
        const double t = position - double (below);
        envelope.levelsDb.push_back (frames > 0 ? ((1.0 - t) * average[below] + t * average[below + 1]) / frames
                                                : floorDb);
    }
    return envelope;
}

// Per frame, the power between fromHz and toHz against the power in 400-3000 Hz, in dB, over
// frames within about 10 dB (0.316 in RMS) of the loudest; the median of those contrasts. Bin
// edges are truncated and both ends included: 60-150 Hz is bins 5 to 12.
double medianBandContrastDb (const std::vector<float>& signal, double fromHz, double toHz)
{
    constexpr size_t size = 4096;
    double loudestFrame = 0.0;
    for (size_t start = 0; start + size <= signal.size(); start += size / 2)
        loudestFrame = std::max (loudestFrame, effects::test::rmsOf (signal.data() + start, int (size)));
    const double binHz = rate / double (size);
    auto bandPower = [&] (const std::vector<std::complex<double>>& bins, double low, double high)
    {
        double sum = 0.0;
        for (auto k = size_t (low / binHz); k <= size_t (high / binHz); ++k)
            sum += std::norm (bins[k]);
        return sum;
    };
    std::vector<double> contrasts;
    std::vector<std::complex<double>> bins (size);
    for (size_t start = 0; start + size <= signal.size(); start += size / 2)
    {
        if (effects::test::rmsOf (signal.data() + start, int (size)) < loudestFrame * 0.316)
            continue;
        for (size_t n = 0; n < size; ++n)
            bins[n] = signal[start + n] * (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * double (n) / size));
        fft (bins);
        contrasts.push_back (toDb (bandPower (bins, fromHz, toHz)) - toDb (bandPower (bins, 400.0, 3000.0)));
    }
    return median (contrasts);
}

// Per 960-sample frame, the signal's level minus the reference's, over frames where the reference
// is within 25 dB of its loudest; the median. A signal at twice the amplitude gives about +6.
double medianLevelDifferenceDb (const std::vector<float>& reference, const std::vector<float>& signal)
{
    const auto a = frameLevelsDb (reference, 960), b = frameLevelsDb (signal, 960);
    const double loudest = *std::max_element (a.begin(), a.end());
    std::vector<double> differences;
    for (size_t i = 0; i < std::min (a.size(), b.size()); ++i)
        if (a[i] > loudest - 25.0)
            differences.push_back (b[i] - a[i]);
    return median (differences);
}

// Tries every shift from -10 to +10 bands, pairing dry band k with wet band k+shift for dry
// centres within 400-3500 Hz. Each side's mean is removed and the score is the negative mean
// squared difference; a strict comparison keeps the most negative shift on a tie. A positive
// result means the wet shape sits higher.
double envelopeShiftSemitones (const BandSpectrum& dry, const BandSpectrum& wet)
{
    // Semitone grids from the same low end, so band k of one is band k of the other.
    constexpr double fromHz = 400.0, toHz = 3500.0;
    constexpr int widest = 10;
    double bestScore = -1e300, best = 0.0;
    for (int shift = -widest; shift <= widest; ++shift)
    {
        std::vector<double> d, w;
        for (int k = 0; k < int (dry.levelsDb.size()); ++k)
        {
            const int j = k + shift;
            if (dry.centreHz (k) < fromHz || dry.centreHz (k) > toHz || j < 0 || j >= int (wet.levelsDb.size()))
                continue;
            d.push_back (dry.levelsDb[size_t (k)]);
            w.push_back (wet.levelsDb[size_t (j)]);
        }
        double dMean = 0.0, wMean = 0.0;
        for (size_t i = 0; i < d.size(); ++i)
        {
            dMean += d[i] / double (d.size());
            wMean += w[i] / double (w.size());
        }
        double score = 0.0;
        for (size_t i = 0; i < d.size(); ++i)
            score -= std::pow ((d[i] - dMean) - (w[i] - wMean), 2.0);
        score /= double (d.size());
        if (score > bestScore)
        {
            bestScore = score;
            best = shift;
        }
    }
    return best;
}

// Pairs bands by their position from each spectrum's first band in 300-5000 Hz and returns the
// largest gap between the mean-removed shapes.
double envelopeDifferenceDb (const BandSpectrum& dry, const BandSpectrum& wet)
{
    int dryFirst = 0, wetFirst = 0;
    const auto d = normalisedBands (dry, 300.0, 5000.0, dryFirst);
    const auto w = normalisedBands (wet, 300.0, 5000.0, wetFirst);
    double largest = 0.0;
    for (size_t i = 0; i < std::min (d.size(), w.size()); ++i)
        largest = std::max (largest, std::abs (d[i] - w[i]));
    return largest;
}

// The voice ends at the last 480-sample frame where the dry level is within 40 dB of its loudest;
// the reference is the wet's loudest level over that frame and the ten before. If the wet first
// falls 30 dB below it fifty frames later, that is 50 × 480 / 48000 = 0.5 s; a tail that never
// falls returns 1e9.
double tailDecaySeconds (const std::vector<float>& dry, const std::vector<float>& wet)
{
    constexpr int frame = 480;
    const auto dryLevels = frameLevelsDb (dry, frame), wetLevels = frameLevelsDb (wet, frame);
    const double loudest = *std::max_element (dryLevels.begin(), dryLevels.end());
    int end = 0;
    for (int i = 0; i < int (dryLevels.size()); ++i)
        if (dryLevels[size_t (i)] > loudest - 40.0)
            end = i;
    double reference = floorDb;
    for (int i = std::max (0, end - 10); i <= end && i < int (wetLevels.size()); ++i)
        reference = std::max (reference, wetLevels[size_t (i)]);
    for (int i = end + 1; i < int (wetLevels.size()); ++i)
        if (wetLevels[size_t (i)] < reference - 30.0)
            return (i - end) * frame / rate;
    return 1e9;
}

// Counts 960-sample frames where the dry voice is within 25 dB of its loudest but the wet, read
// `delay` samples later (a negative delay counts as 0), is more than 30 dB quieter than that dry
// frame; counting stops where the wet runs out.
int dropouts (const std::vector<float>& dry, const std::vector<float>& wet, int delay)
{
    constexpr int frame = 960;
    const auto dryLevels = frameLevelsDb (dry, frame);
    const double loudest = *std::max_element (dryLevels.begin(), dryLevels.end());
    int count = 0;
    for (size_t i = 0; i < dryLevels.size(); ++i)
    {
        if (dryLevels[i] < loudest - 25.0)
            continue;
        const size_t start = i * frame + size_t (std::max (0, delay));
        if (start + frame > wet.size())
            break;
        if (toDb (std::pow (effects::test::rmsOf (wet.data() + start, frame), 2.0)) < dryLevels[i] - 30.0)
            ++count;
    }
    return count;
}

std::vector<float> loopAlignedTo (const std::vector<float>& reference, const std::vector<float>& twoLoops)
{
    // Levels above a floor 50 dB below the loudest, so silences add nothing to the correlation.
    auto levels = [] (const std::vector<float>& signal, int frame)
    {
        auto dbs = frameLevelsDb (signal, frame);
        const double loudest = *std::max_element (dbs.begin(), dbs.end());
        for (auto& level : dbs)
            level = std::max (level, loudest - 50.0) - (loudest - 50.0);
        return dbs;
    };
    auto bestLag = [] (const std::vector<double>& a, const std::vector<double>& b, long from, long to)
    {
        double bestScore = -1.0;
        long best = from;
        for (long lag = std::max (0L, from); lag <= to && lag + long (a.size()) <= long (b.size()); ++lag)
        {
            double score = 0.0;
            for (size_t i = 0; i < a.size(); ++i)
                score += a[i] * b[size_t (lag) + i];
            if (score > bestScore)
            {
                bestScore = score;
                best = lag;
            }
        }
        return best;
    };
    // A capture shorter than two loops gives an empty vector; the search needs a whole loop after
    // any start within the first.
    if (twoLoops.size() < 2 * reference.size())
        return {};
    // Coarse search over 10 ms frames across one loop, then a fine search over 1 ms frames within
    // 10 ms of it: a coarse lag of 37 searches 1 ms lags 360 to 380, and the slice starts at
    // fine×48 samples.
    const long coarse = bestLag (levels (reference, 480), levels (twoLoops, 480), 0, long (reference.size() / 480));
    const long fine = bestLag (levels (reference, 48), levels (twoLoops, 48), coarse * 10 - 10, coarse * 10 + 10);
    const auto start = twoLoops.begin() + fine * 48;
    return std::vector<float> (start, start + long (reference.size()));
}

// A negative `to` or one past the end means the end, and `from` below 1 counts as 1; a click shows
// as a large step between neighbouring samples.
double largestStep (const std::vector<float>& signal, int from, int to)
{
    if (to < 0 || to > int (signal.size()))
        to = int (signal.size());
    double largest = 0.0;
    for (int n = std::max (1, from); n < to; ++n)
        largest = std::max (largest, double (std::abs (signal[size_t (n)] - signal[size_t (n - 1)])));
    return largest;
}

} // namespace vel::librarytest
