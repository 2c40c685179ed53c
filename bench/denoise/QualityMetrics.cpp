/*
 * Scores a processed signal against the clean speech it came from, each score first framing the
 * clean speech into energies to decide which frames count, then comparing sample errors, pause
 * energies or windowed spectra in those frames. frameEnergies and db are the shared helpers.
 * estimateDelay and advance are to be applied before scoring so that processed lines up with clean
 * sample for sample. Every score indexes noisy and processed by clean's frames, so those must be
 * at least as long as clean.
 */
#include "QualityMetrics.h"

#include "RealFft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vel::denoise::bench
{
namespace
{
std::vector<double> frameEnergies (const std::vector<float>& x, size_t frame)
{
    // Only whole frames count: 100 samples with frame 30 give 3 energies, the last 10 samples
    // ignored.
    std::vector<double> e (x.size() / frame, 0.0);
    for (size_t f = 0; f < e.size(); ++f)
        for (size_t i = f * frame; i < (f + 1) * frame; ++i)
            e[f] += (double) x[i] * x[i];
    return e;
}

double db (double ratio)
{
    // The floor keeps log10 finite: a zero ratio comes out as -300 dB.
    return 10.0 * std::log10 (std::max (ratio, 1.0e-30));
}
} // namespace

double QualityMetrics::segmentalSnr (const std::vector<float>& clean, const std::vector<float>& processed, double rate)
{
    // 960 samples at 48 kHz.
    const auto frame = (size_t) (0.02 * rate);
    const auto energies = frameEnergies (clean, frame);
    const double loudest = *std::max_element (energies.begin(), energies.end());
    double sum = 0.0;
    int count = 0;
    for (size_t f = 0; f < energies.size(); ++f)
    {
        // 1e-4 is 40 dB under the loudest frame; the second test also skips silent frames when
        // every frame is zero.
        if (energies[f] < loudest * 1.0e-4 || energies[f] <= 0.0)
            continue;
        double error = 0.0;
        for (size_t i = f * frame; i < (f + 1) * frame; ++i)
        {
            const double e = (double) clean[i] - processed[i];
            error += e * e;
        }
        // Clamping stops a perfect frame (error floored to 1e-20) or a wiped one from dominating
        // the mean; an error a tenth of the frame energy gives 10 dB.
        sum += std::clamp (db (energies[f] / std::max (error, 1.0e-20)), -10.0, 35.0);
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

double QualityMetrics::pauseAttenuation (const std::vector<float>& clean, const std::vector<float>& noisy,
                                         const std::vector<float>& processed, double rate)
{
    const auto frame = (size_t) (0.02 * rate);
    const auto energies = frameEnergies (clean, frame);
    const double loudest = *std::max_element (energies.begin(), energies.end());
    double in = 0.0, out = 0.0;
    for (size_t f = 0; f < energies.size(); ++f)
    {
        // Only frames at most 1e-6 of the loudest, 60 dB under, are pauses.
        if (energies[f] > loudest * 1.0e-6)
            continue;
        for (size_t i = f * frame; i < (f + 1) * frame; ++i)
        {
            in += (double) noisy[i] * noisy[i];
            out += (double) processed[i] * processed[i];
        }
    }
    // Energies are summed over all pauses before the ratio, so louder pauses weigh more: noisy 1.0
    // against processed 0.01 gives 20 dB.
    return db (in / std::max (out, 1.0e-20));
}

double QualityMetrics::speechDistortion (const std::vector<float>& clean, const std::vector<float>& noisy,
                                         const std::vector<float>& processed, double rate)
{
    constexpr int size = 1024;
    RealFft fft (size);
    std::vector<float> window (size), buffer (size);
    for (int i = 0; i < size; ++i)
        window[(size_t) i] = (float) (0.5 - 0.5 * std::cos (2.0 * std::numbers::pi * i / size));
    std::vector<std::complex<float>> sc (size / 2 + 1), sn (size / 2 + 1), sp (size / 2 + 1);

    auto spectrum = [&] (const std::vector<float>& x, size_t start, std::vector<std::complex<float>>& out)
    {
        for (int i = 0; i < size; ++i)
            buffer[(size_t) i] = x[start + (size_t) i] * window[(size_t) i];
        fft.forward (buffer.data(), out.data());
    };

    // Energies in 512-sample blocks, so the 1024-sample frame at hop 512 starting in block f
    // covers blocks f and f + 1.
    const auto energies = frameEnergies (clean, size / 2);
    const double loudest = *std::max_element (energies.begin(), energies.end());
    // At 48 kHz: ceil(2.13) = bin 3, about 141 Hz; highBin is 170, about 7969 Hz.
    const int lowBin = (int) std::ceil (100.0 * size / rate);
    const int highBin = std::min (size / 2, (int) (8000.0 * size / rate));

    // Noise recovered as the mix minus clean speech; in the clean pass it is all zero.
    std::vector<float> noiseOnly (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        noiseOnly[i] = noisy[i] - clean[i];

    double sum = 0.0;
    long count = 0;
    for (size_t start = 0; start + size <= clean.size(); start += size / 2)
    {
        const size_t f = start / (size / 2);
        // A frame counts when its two blocks average within 40 dB of the loudest block.
        if (f + 1 >= energies.size() || energies[f] + energies[f + 1] < 2.0 * loudest * 1.0e-4)
            continue;
        spectrum (clean, start, sc);
        spectrum (noiseOnly, start, sn);
        spectrum (processed, start, sp);
        for (int k = lowBin; k <= highBin; ++k)
        {
            const double c = std::norm (sc[(size_t) k]);
            // Cells where the input noise matched or beat the speech are skipped, so residual
            // noise hardly moves the score.
            if (c <= std::norm (sn[(size_t) k]) || c <= 0.0)
                continue;
            const double d = db (c / std::max ((double) std::norm (sp[(size_t) k]), 1.0e-30));
            sum += d * d;
            ++count;
        }
    }
    return count > 0 ? std::sqrt (sum / (double) count) : 0.0;
}

int QualityMetrics::estimateDelay (const std::vector<float>& reference, const std::vector<float>& processed,
                                   double rate, int maxLag)
{
    // Two seconds (96000 samples at 48 kHz) or half the reference, whichever is shorter; the
    // energies are taken in quarters of it.
    const auto span = std::min (reference.size() / 2, (size_t) (2.0 * rate));
    // Start of the loudest stretch, so the correlation is not taken over silence.
    const auto energies = frameEnergies (reference, span / 4);
    size_t best = 0;
    // Slides a window of four quarters, one span, a quarter at a time; strict > keeps the earliest
    // on ties.
    for (size_t f = 0; f + 3 < energies.size(); ++f)
        if (energies[f] + energies[f + 1] + energies[f + 2] + energies[f + 3] >
            energies[best] + energies[best + 1] + energies[best + 2] + energies[best + 3])
            best = f;
    const size_t start = best * (span / 4);

    int bestLag = 0;
    double bestValue = -1.0e300;
    // Only non-negative lags are tried, the output being taken to lag the reference; the raw
    // correlation sum is compared and the first largest wins.
    for (int lag = 0; lag <= maxLag; ++lag)
    {
        double acc = 0.0;
        for (size_t i = start; i < start + span && i + (size_t) lag < processed.size(); ++i)
            acc += (double) reference[i] * processed[i + (size_t) lag];
        if (acc > bestValue)
        {
            bestValue = acc;
            bestLag = lag;
        }
    }
    return bestLag;
}

std::vector<float> advance (const std::vector<float>& processed, int delay)
{
    std::vector<float> out (processed.size(), 0.0f);
    // The last delay samples stay zero; a delay of 0 copies the signal as is.
    for (size_t i = 0; i + (size_t) delay < processed.size(); ++i)
        out[i] = processed[i + (size_t) delay];
    return out;
}

} // namespace vel::denoise::bench
