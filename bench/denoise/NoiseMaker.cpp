/*
 * Synthesises the benchmark's noises from a seed and mixes them into clean speech at a chosen SNR.
 * Each generator starts from seeded Gaussian or uniform draws, shapes them with the one-pole and
 * biquad filters, then normalises to unit RMS, so the noises differ in colour but not in level.
 * mixAtSnr then sets the level against the speech from the whole-signal power ratio.
 */
#include "NoiseMaker.h"

#include "NoiseShaping.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>

namespace vel::denoise::bench
{
using shaping::lowPass;
using shaping::normalise;

namespace noise
{
// Unit-variance Gaussian samples already have an RMS of about 1, so no normalise is needed; the
// rate goes unused.
std::vector<float> white (double, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::vector<float> out (length);
    for (auto& s : out)
        s = gauss (rng);
    return out;
}

std::vector<float> pink (double, size_t length, unsigned seed)
{
    // Paul Kellet's economy filter: within 0.5 dB of -3 dB/octave over the audio band.
    std::mt19937 rng (seed);
    std::normal_distribution<float> gauss (0.0f, 1.0f);
    std::vector<float> out (length);
    // The three leaky sums and the direct term are summed with different weights, and the result
    // is brought back to RMS 1 afterwards.
    float b0 = 0, b1 = 0, b2 = 0;
    for (auto& s : out)
    {
        const float w = gauss (rng);
        b0 = 0.99765f * b0 + w * 0.0990460f;
        b1 = 0.96300f * b1 + w * 0.2965164f;
        b2 = 0.57000f * b2 + w * 1.0526913f;
        s = b0 + b1 + b2 + w * 0.1848f;
    }
    normalise (out);
    return out;
}

std::vector<float> brown (double rate, size_t length, unsigned seed)
{
    // Leaky integration of white noise: -6 dB per octave above 5 Hz.
    auto out = white (rate, length, seed);
    // At 48 kHz the leak is about 0.99935, so each sample keeps nearly all of the running sum.
    const float leak = (float) std::exp (-2.0 * std::numbers::pi * 5.0 / rate);
    float state = 0.0f;
    for (auto& s : out)
        s = state = leak * state + s;
    shaping::highPass (out, rate, 15.0);
    normalise (out);
    return out;
}

std::vector<float> hum (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> phase (0.0, 2.0 * std::numbers::pi);
    double phases[20];
    for (auto& p : phases)
        p = phase (rng);
    auto hiss = white (rate, length, seed + 1);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        double s = 0.0;
        // Twenty harmonics reach 1 kHz. Odd ones carry weight 1/h and even ones half that, e.g. 1,
        // 0.25 and 0.333 for the first three. The phases are random but seeded, and the hiss uses
        // seed + 1 so it is not the same draw.
        for (int h = 1; h <= 20; ++h)
            s += std::sin (2.0 * std::numbers::pi * 50.0 * h * t + phases[h - 1]) * (h % 2 ? 1.0 : 0.5) / h;
        out[i] = (float) s + 0.01f * hiss[i];
    }
    normalise (out);
    return out;
}

std::vector<float> fan (double rate, size_t length, unsigned seed)
{
    auto out = white (rate, length, seed);
    // Two one-pole stages in cascade give a steeper slope than one; the factor of 8 below restores
    // the level they remove before the air and tone are mixed in.
    lowPass (out, rate, 400.0);
    lowPass (out, rate, 900.0);
    auto air = white (rate, length, seed + 7);
    lowPass (air, rate, 4000.0);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        // The level swells by ±15% at 0.3 Hz, one cycle about every 3.3 s.
        const double swell = 1.0 + 0.15 * std::sin (2.0 * std::numbers::pi * 0.3 * t);
        out[i] =
            (float) (swell * (out[i] * 8.0f + 0.2f * air[i] + 0.05 * std::sin (2.0 * std::numbers::pi * 120.0 * t)));
    }
    normalise (out);
    return out;
}

std::vector<float> keyboard (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    auto out = pink (rate, length, seed + 3);
    // The room bed sits 40 dB below the clicks before the final normalise.
    for (auto& s : out)
        s *= 0.01f;
    // At 48 kHz the burst is 1440 samples long.
    auto burst = white (rate, (size_t) (0.03 * rate), seed + 5);
    // Clicks are bright: a first difference tilts the burst up.
    for (size_t i = burst.size() - 1; i > 0; --i)
        burst[i] -= 0.7f * burst[i - 1];

    double t = 0.2 * uni (rng);
    while (true)
    {
        const auto at = (size_t) (t * rate);
        // Clicks stop once the next one would run past the end, so the tail of the output holds
        // only the room bed.
        if (at + burst.size() >= length)
            break;
        // Level ranges over 0.5 to 1.5 and decay over 2 to 6 ms (96 to 288 samples at 48 kHz).
        // Starting up to half-way into the burst makes each click a different slice of it.
        const double level = 0.5 + uni (rng);
        const double decay = (0.002 + 0.004 * uni (rng)) * rate;
        const auto offset = (size_t) (uni (rng) * 0.5 * (double) burst.size());
        for (size_t i = 0; i + offset < burst.size(); ++i)
            out[at + i] += (float) (level * burst[i + offset] * std::exp (-(double) i / decay));
        // A key press and its release, then a gap of typing rhythm.
        t += uni (rng) < 0.5 ? 0.06 + 0.04 * uni (rng) : 0.12 + 0.25 * uni (rng);
    }
    normalise (out);
    return out;
}

std::vector<float> babble (const std::vector<std::vector<float>>& voices, size_t length)
{
    std::vector<float> out (length, 0.0f);
    size_t shift = 0;
    for (const auto& v : voices)
    {
        // Empty voices are skipped; if every voice is empty the output stays silent, since
        // normalise leaves an all-zero signal as it is.
        if (v.empty())
            continue;
        auto voice = v;
        normalise (voice);
        for (size_t i = 0; i < length; ++i)
            out[i] += voice[(i + shift) % voice.size()];
        // Each later voice starts further in, so the voices never line up: after a 90000-sample
        // voice the shift grows by 34321.
        shift += voice.size() / 3 + 4321;
    }
    normalise (out);
    return out;
}
} // namespace noise

std::vector<float> mixAtSnr (const std::vector<float>& clean, const std::vector<float>& noise, double snrDb)
{
    double cleanPower = 0.0, noisePower = 0.0;
    for (size_t i = 0; i < clean.size(); ++i)
    {
        cleanPower += (double) clean[i] * clean[i];
        noisePower += (double) noise[i] * noise[i];
    }
    // The noise power is scaled to the clean power divided by 10^(snr/10). For equal powers and 10
    // dB the scale is sqrt(0.1), about 0.316. The output length follows clean.
    const double scale = std::sqrt (cleanPower / noisePower / std::pow (10.0, snrDb / 10.0));
    std::vector<float> out (clean.size());
    for (size_t i = 0; i < clean.size(); ++i)
        out[i] = clean[i] + (float) (scale * noise[i]);
    return out;
}

} // namespace vel::denoise::bench
