/*
 * Builds deterministic test signals and measures results. Each generator draws from an mt19937
 * seeded by its caller, so the same seed and rate always give the same samples. Pink noise, brown
 * noise and the mains buzz all start from whiteNoise and filter it, and the buzz lays harmonics
 * over a faint pink bed. rms, decibels, mix and snrAgainst turn signals into the levels and ratios
 * the tests assert on.
 */
#include "TestSignals.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vel::denoise::test
{
namespace
{
struct Vowel
{
    // Three peak centres in Hz, read by formantEnvelope as the first, second and third resonance.
    double f1, f2, f3;
};

constexpr Vowel vowels[] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                            {570, 840, 2410},  {300, 870, 2240},  {660, 1720, 2410}};

double formantEnvelope (double f, const Vowel& v)
{
    auto peak = [f] (double centre, double bandwidth)
    { return 1.0 / (1.0 + std::pow ((f - centre) / bandwidth, 2.0)); };
    return peak (v.f1, 90) + 0.6 * peak (v.f2, 120) + 0.3 * peak (v.f3, 170) + 0.02;
}
} // namespace

std::vector<float> syntheticSpeech (double sampleRate, double seconds, unsigned seed)
{
    const auto total = (size_t) (sampleRate * seconds);
    std::vector<float> out (total, 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    std::normal_distribution<double> gauss (0.0, 1.0);

    // The first 0.3 s stay silent before the first syllable.
    size_t t = (size_t) (0.3 * sampleRate);
    const double twoPi = 2.0 * std::numbers::pi;
    while (t < total)
    {
        // Each syllable lasts 0.12 to 0.32 s, and about a quarter of them are fricatives.
        const auto length = (size_t) ((0.12 + 0.2 * uni (rng)) * sampleRate);
        const bool fricative = uni (rng) < 0.25;
        // The % 6 keeps the index in range even if the product reaches 6.
        const Vowel& v = vowels[(size_t) (uni (rng) * 6) % 6];
        const double f0Start = 100.0 + 120.0 * uni (rng);
        const double f0End = f0Start * (0.8 + 0.4 * uni (rng));
        const double level = 0.05 + 0.1 * uni (rng);
        const auto ramp = (size_t) (0.02 * sampleRate);

        // High-passed noise for fricatives: first difference of white noise.
        double lastNoise = 0.0;
        // Phases restart at zero for each syllable; the 64 slots cap the number of harmonics.
        std::vector<double> phases (64, 0.0);
        for (size_t i = 0; i < length && t + i < total; ++i)
        {
            double env = 1.0;
            // Raised-cosine fades over 20 ms at each end, so a syllable starts and stops without a
            // step; halfway through the ramp env is 0.5.
            if (i < ramp)
                env = 0.5 - 0.5 * std::cos (std::numbers::pi * (double) i / (double) ramp);
            else if (length - i < ramp)
                env = 0.5 - 0.5 * std::cos (std::numbers::pi * (double) (length - i) / (double) ramp);

            double sample = 0.0;
            if (fricative)
            {
                const double n = gauss (rng);
                // Halving the difference of two independent unit Gaussians gives variance (1+1)/4
                // = 0.5 and tilts the spectrum upward.
                sample = 0.5 * (n - lastNoise);
                lastNoise = n;
            }
            else
            {
                // Pitch glides linearly from f0Start to f0End across the syllable.
                const double f0 = f0Start + (f0End - f0Start) * (double) i / (double) length;
                for (size_t h = 1; h <= phases.size(); ++h)
                {
                    const double f = f0 * (double) h;
                    // Harmonics stop at 5 kHz or 0.45 of the rate, whichever is lower, keeping
                    // them below Nyquist; at 8 kHz the cap is 3.6 kHz.
                    if (f > std::min (5000.0, 0.45 * sampleRate))
                        break;
                    phases[h - 1] += twoPi * f / sampleRate;
                    // Amplitude falls as 1/sqrt(h) and is shaped by the vowel's envelope.
                    sample += formantEnvelope (f, v) * std::sin (phases[h - 1]) / std::sqrt ((double) h);
                }
            }
            out[t + i] += (float) (level * env * sample);
        }
        // The gap after a syllable is a 0.25 to 0.6 s pause 30% of the time, otherwise 30 to 80
        // ms.
        t += length + (size_t) ((uni (rng) < 0.3 ? 0.25 + 0.35 * uni (rng) : 0.03 + 0.05 * uni (rng)) * sampleRate);
    }
    return out;
}

std::vector<float> whiteNoise (double sampleRate, double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::vector<float> out ((size_t) (sampleRate * seconds));
    for (auto& s : out)
        s = gauss (rng);
    return out;
}

std::vector<float> pinkNoise (double sampleRate, double seconds, unsigned seed)
{
    // Paul Kellet's filter on white noise: stationary, within 0.5 dB of -3 dB per octave.
    auto out = whiteNoise (sampleRate, seconds, seed);
    float b0 = 0, b1 = 0, b2 = 0;
    for (auto& s : out)
    {
        const float w = s;
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        s = b0 + b1 + b2 + w * 0.1848f;
    }
    return out;
}

std::vector<float> brownNoise (double sampleRate, double seconds, unsigned seed)
{
    // Leaky integration (-6 dB per octave above 5 Hz), then a 15 Hz high-pass as a microphone has.
    auto out = whiteNoise (sampleRate, seconds, seed);
    // One-pole coefficients exp(-2π fc / rate); at 48 kHz leak is about 0.99935.
    const auto leak = (float) std::exp (-2.0 * std::numbers::pi * 5.0 / sampleRate);
    const auto hp = (float) std::exp (-2.0 * std::numbers::pi * 15.0 / sampleRate);
    float integrated = 0.0f, slow = 0.0f;
    for (auto& s : out)
    {
        integrated = leak * integrated + s;
        slow = (1.0f - hp) * integrated + hp * slow;
        // Subtracting the low-passed copy leaves the high-passed part, removing the slow drift of
        // the integrator.
        s = integrated - slow;
    }
    return out;
}

std::vector<float> hum (double sampleRate, double seconds)
{
    std::vector<float> out ((size_t) (sampleRate * seconds));
    for (size_t i = 0; i < out.size(); ++i)
    {
        double s = 0.0;
        // Harmonics 1 to 20 of 50 Hz, amplitude 1/h, each with a phase offset of h radians.
        for (int h = 1; h * 50 <= 1000; ++h)
            s += std::sin (2.0 * std::numbers::pi * 50.0 * h * (double) i / sampleRate + h) / h;
        out[i] = (float) s;
    }
    return out;
}

std::vector<float> mainsBuzz (double sampleRate, double seconds, double mainsHz, unsigned seed)
{
    auto out = pinkNoise (sampleRate, seconds, seed);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * std::numbers::pi);
    std::vector<double> offsets;
    // One random phase per harmonic up to 3 kHz: 60 harmonics at 50 Hz, 50 at 60 Hz.
    for (int h = 1; h * mainsHz <= 3000.0; ++h)
        offsets.push_back (phase (rng));
    for (size_t i = 0; i < out.size(); ++i)
    {
        const double t = (double) i / sampleRate;
        double s = 0.0;
        // Odd harmonics get weight 1 and even ones 0.4, both also falling as 1/sqrt(h).
        for (size_t h = 1; h <= offsets.size(); ++h)
            s += (h % 2 ? 1.0 : 0.4) / std::sqrt ((double) h) *
                 std::sin (2.0 * std::numbers::pi * mainsHz * (double) h * t + offsets[h - 1]);
        // Gain swings between 0.8 and 1.2 at 0.5 Hz.
        const double swell = 1.0 + 0.2 * std::sin (2.0 * std::numbers::pi * 0.5 * t);
        // The pink bed is kept at 0.01 of its own level under the harmonics.
        out[i] = (float) (swell * s) + 0.01f * out[i];
    }
    return out;
}

double rms (const std::vector<float>& x, size_t begin, size_t end)
{
    // An end of 0 or past the size means the whole vector; an empty range gives 0.
    if (end == 0 || end > x.size())
        end = x.size();
    double sum = 0.0;
    for (size_t i = begin; i < end; ++i)
        sum += (double) x[i] * x[i];
    return end > begin ? std::sqrt (sum / (double) (end - begin)) : 0.0;
}

double decibels (double ratio)
{
    // The ratio is clamped to 1e-12, so zero gives -240 dB rather than minus infinity.
    return 20.0 * std::log10 (std::max (ratio, 1.0e-12));
}

std::vector<float> mix (const std::vector<float>& clean, const std::vector<float>& noise, double snrDb)
{
    // With snrDb = 0 the noise is scaled to the clean RMS; at 20 dB to a tenth of it. Noise
    // shorter than clean wraps round.
    const double scale = rms (clean) / rms (noise) / std::pow (10.0, snrDb / 20.0);
    std::vector<float> out (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        out[i] = clean[i] + (float) (scale * noise[i % noise.size()]);
    return out;
}

double snrAgainst (const std::vector<float>& clean, const std::vector<float>& output, int latency, size_t begin,
                   size_t end)
{
    double signal = 0.0, error = 0.0;
    // Stops early once the delayed index runs past the end of output.
    for (size_t i = begin; i < end && i + (size_t) latency < output.size(); ++i)
    {
        const double s = clean[i];
        const double e = output[i + (size_t) latency] - s;
        signal += s * s;
        error += e * e;
    }
    // Both energies are floored at 1e-20, so a perfect match gives a large finite value instead of
    // infinity.
    return 10.0 * std::log10 (std::max (signal, 1.0e-20) / std::max (error, 1.0e-20));
}

} // namespace vel::denoise::test
