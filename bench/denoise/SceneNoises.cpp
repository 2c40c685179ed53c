// Noises of places and machines, for the part of the quality corpus that the noise reducer's
// tuning never hears: each mixes tones, shaped noise and events whose timing comes from the seed.
#include "NoiseMaker.h"
#include "NoiseShaping.h"

#include <cmath>
#include <numbers>
#include <random>

namespace vel::denoise::bench::noise
{
namespace
{
constexpr double twoPi = 2.0 * std::numbers::pi;

// A sum of harmonics of a fundamental that may move: phase advanced sample by sample.
class HarmonicTone
{
public:
    HarmonicTone (int harmonics, std::mt19937& rng) : count (harmonics)
    {
        std::uniform_real_distribution<double> phase (0.0, twoPi);
        for (int h = 0; h < count && h < maxHarmonics; ++h)
            offsets[h] = phase (rng);
    }

    // amplitude (h): the level of harmonic h (1-based).
    template <typename Amplitude> double next (double frequency, double rate, Amplitude amplitude)
    {
        position += twoPi * frequency / rate;
        if (position > twoPi)
            position -= twoPi;
        double s = 0.0;
        for (int h = 1; h <= count && h <= maxHarmonics; ++h)
            if (frequency * h < 0.45 * rate)
                s += amplitude (h) * std::sin (h * position + offsets[h - 1]);
        return s;
    }

private:
    static constexpr int maxHarmonics = 60;
    int count;
    double offsets[maxHarmonics] = {};
    double position = 0.0;
};

// A smooth random curve between -1 and 1 that changes over about `seconds`.
std::vector<float> slowWander (double rate, size_t length, double seconds, unsigned seed)
{
    auto w = white (rate, length, seed);
    shaping::lowPass (w, rate, 1.0 / (twoPi * seconds));
    shaping::lowPass (w, rate, 1.0 / (twoPi * seconds));
    float peak = 1.0e-9f;
    for (float s : w)
        peak = std::max (peak, std::abs (s));
    for (auto& s : w)
        s /= peak;
    return w;
}
} // namespace

std::vector<float> buzz (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    HarmonicTone tone (50, rng);
    auto floor = pink (rate, length, seed + 1);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double t = (double) i / rate;
        // Odd harmonics of a rectified wave fall off slowly; the even ones are weaker.
        const double beat = 1.0 + 0.2 * std::sin (twoPi * 0.7 * t);
        const double s = tone.next (60.0, rate, [] (int h) { return (h % 2 ? 1.0 : 0.4) / std::sqrt ((double) h); });
        out[i] = (float) (beat * s) + 0.02f * floor[i];
    }
    shaping::normalise (out);
    return out;
}

std::vector<float> deskFan (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    HarmonicTone blades (8, rng), motor (1, rng);
    auto air = white (rate, length, seed + 1);
    shaping::bandPass (air, rate, 1800.0, 0.6);
    auto body = pink (rate, length, seed + 2);
    const auto wobble = slowWander (rate, length, 1.5, seed + 3);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
    {
        const double speed = 1.0 + 0.03 * wobble[i];
        const double b = blades.next (180.0 * speed, rate, [] (int h) { return 1.0 / h; });
        const double m = motor.next (2300.0 * speed, rate, [] (int) { return 1.0; });
        out[i] = (float) (0.25 * b + 0.05 * m) + air[i] * 1.5f + 0.3f * body[i];
    }
    shaping::normalise (out);
    return out;
}

std::vector<float> car (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    HarmonicTone engine (12, rng);
    const auto rpm = slowWander (rate, length, 3.0, seed + 1);
    const auto gusts = slowWander (rate, length, 0.8, seed + 2);
    auto rumble = brown (rate, length, seed + 3);
    shaping::lowPass (rumble, rate, 150.0);
    shaping::normalise (rumble);
    auto tyres = pink (rate, length, seed + 4);
    shaping::bandPass (tyres, rate, 700.0, 0.7);
    auto wind = white (rate, length, seed + 5);
    shaping::highPass (wind, rate, 800.0);
    shaping::lowPass (wind, rate, 5000.0);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
    {
        // A four-cylinder engine fires twice a revolution: 2000 +- 500 rpm gives about 50..83 Hz.
        const double firing = 2.0 * (2000.0 + 500.0 * rpm[i]) / 60.0;
        const double e = engine.next (firing, rate, [] (int h) { return 1.0 / (h * h); });
        const double windLevel = 0.15 + 0.1 * (1.0 + gusts[i]);
        out[i] = (float) (0.6 * e + 1.0 * rumble[i] + 0.35 * tyres[i] + windLevel * wind[i]);
    }
    shaping::normalise (out);
    return out;
}

std::vector<float> rain (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    std::exponential_distribution<double> gap (600.0); // drops a second
    auto hiss = pink (rate, length, seed + 1);
    shaping::highPass (hiss, rate, 300.0);
    const auto swell = slowWander (rate, length, 2.0, seed + 2);
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = (float) (0.25 * (1.0 + 0.5 * swell[i]) * hiss[i]);
    for (double t = gap (rng); t * rate < (double) length; t += gap (rng))
    {
        // A drop: a click and the ring of a small bubble, 1..5 kHz, dying within a few ms.
        const auto at = (size_t) (t * rate);
        const double level = std::pow (uni (rng), 3.0) * 3.0;
        const double ring = 1000.0 + 4000.0 * uni (rng);
        const double decay = (0.001 + 0.004 * uni (rng)) * rate;
        for (size_t i = 0; at + i < length && (double) i < 6.0 * decay; ++i)
            out[at + i] +=
                (float) (level * std::exp (-(double) i / decay) * std::sin (twoPi * ring * (double) i / rate));
    }
    shaping::normalise (out);
    return out;
}

std::vector<float> street (double rate, size_t length, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    auto traffic = brown (rate, length, seed + 1);
    auto roar = pink (rate, length, seed + 2);
    shaping::bandPass (roar, rate, 500.0, 0.5);
    std::vector<float> passing (length, 0.2f);
    // Cars passing: a bell-shaped swell of the roar, one every 2..6 s.
    for (double t = 1.0 * uni (rng); t * rate < (double) length; t += 2.0 + 4.0 * uni (rng))
    {
        const double width = 0.8 + 0.8 * uni (rng);
        const double level = 0.5 + uni (rng);
        for (size_t i = 0; i < length; i += 1)
        {
            const double d = ((double) i / rate - t) / width;
            if (std::abs (d) < 3.0)
                passing[i] += (float) (level * std::exp (-d * d));
        }
    }
    std::vector<float> out (length);
    for (size_t i = 0; i < length; ++i)
        out[i] = 0.5f * traffic[i] + passing[i] * roar[i];
    // Footsteps: dull thuds twice a second for a few seconds at a time.
    auto thud = white (rate, (size_t) (0.04 * rate), seed + 3);
    shaping::lowPass (thud, rate, 300.0);
    shaping::normalise (thud);
    for (double t = 0.5 + 3.0 * uni (rng); t * rate < (double) length; t += 6.0 + 4.0 * uni (rng))
        for (int step = 0; step < 6; ++step)
        {
            const auto at = (size_t) ((t + 0.5 * step) * rate);
            for (size_t i = 0; i < thud.size() && at + i < length; ++i)
                out[at + i] += (float) (0.8 * thud[i] * std::exp (-(double) i / (0.01 * rate)));
        }
    // A horn now and then: two tones a third apart, 0.4 s.
    HarmonicTone low (6, rng), high (6, rng);
    for (double t = 3.0 + 5.0 * uni (rng); t * rate < (double) length; t += 8.0 + 8.0 * uni (rng))
        for (size_t i = (size_t) (t * rate); i < length && (double) i < (t + 0.4) * rate; ++i)
            out[i] += (float) (0.4 * (low.next (400.0, rate, [] (int h) { return 1.0 / h; }) +
                                      high.next (500.0, rate, [] (int h) { return 1.0 / h; })));
    shaping::normalise (out);
    return out;
}

} // namespace vel::denoise::bench::noise
