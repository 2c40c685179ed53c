/*
 * Implements the oversampled drive stage. A Kaiser-windowed sinc kernel, built once in the
 * constructor, serves as both the interpolation and the decimation filter inside processWet.
 * process delays the clean input by latency samples in a per-channel ring, runs the wet path only
 * while wetRunning, and crossfades by the mix glide after matching the wet power to the dry power.
 * setDrive and reset decide when the wet path starts, and process stops it once mix has settled at
 * zero. restartWetPath clears the filter history whenever the path starts again.
 */
#include "Saturator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace vel::effects
{
namespace
{
constexpr double glideSeconds = 0.02;
// Drive up to this many dB only fades the shaped signal in: 0 dB is clean.
constexpr float fadeInDb = 6.0f;
// A voice peaking about here comes out of the curve at the level it went in.
constexpr float referenceLevel = 0.25f;
constexpr double dcCornerHz = 10.0;
constexpr double powerSeconds = 0.05;
constexpr double minimumCompensation = 1.0 / 32.0;
constexpr double maximumCompensation = 4.0;
// The tube curve's operating point: how far off centre the bias sits.
constexpr float tubeBias = 0.35f;

// Power series of the modified Bessel function I0: each term is the previous one times (x / 2k)^2,
// summed over 39 terms.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

Saturator::Saturator()
{
    // Windowed sinc cut at the base rate's Nyquist; Kaiser beta 8 gives about 80 dB from 0.58 of
    // the base rate up, and the pass band reaches 0.42 of it (20 kHz at 48 kHz).
    constexpr double beta = 8.0;
    constexpr int middle = (taps - 1) / 2;
    double sum = 0.0;
    for (int k = 0; k < taps; ++k)
    {
        // t steps a quarter of a base-rate sample per tap, so the sinc's zeros fall every factor
        // taps and the cut sits at the base rate's Nyquist.
        const double t = double (k - middle) / factor;
        const double sinc = t == 0.0 ? 1.0 : std::sin (std::numbers::pi * t) / (std::numbers::pi * t);
        // r runs from -1 at the first tap to +1 at the last, as the Kaiser window's argument.
        const double r = 2.0 * k / (taps - 1) - 1.0;
        const double window = besselI0 (beta * std::sqrt (std::max (0.0, 1.0 - r * r))) / besselI0 (beta);
        kernel[size_t (k)] = float (sinc * window);
        sum += sinc * window;
    }
    // Unit sum gives unity DC gain at the oversampled rate; processWet multiplies by factor to
    // make up what each polyphase branch lacks.
    for (auto& h : kernel)
        h = float (h / sum);
    // Gives the glides and coefficients usable values at 48 kHz before any prepare call.
    prepare (sampleRate);
}

void Saturator::prepare (double rate)
{
    sampleRate = rate;
    driveDb.prepare (rate, glideSeconds);
    mix.prepare (rate, glideSeconds);
    characterBlend.prepare (rate, glideSeconds);
    characterBlend.snapTo (1.0f);
    // Pole of the DC blocker, exp(-2 pi 10 / fs); at 48 kHz this is about 0.99869.
    dcCoefficient = std::exp (-2.0 * std::numbers::pi * dcCornerHz / rate);
    // Power follower with a 50 ms time constant: exp(-1 / (0.05 * 48000)) is about 0.99958 at 48
    // kHz.
    powerCoefficient = std::exp (-1.0 / (powerSeconds * rate));
    reset();
}

void Saturator::reset()
{
    for (auto& channel : channels)
        channel.dry.fill (0.0f);
    // Any glide in progress is dropped; afterwards the wet path runs only if the mix target is
    // above zero.
    driveDb.snapTo (driveDb.getTarget());
    mix.snapTo (mix.getTarget());
    characterBlend.snapTo (1.0f);
    restartWetPath();
    wetRunning = mix.getTarget() > 0.0f;
}

void Saturator::restartWetPath() noexcept
{
    for (auto& channel : channels)
    {
        channel.input.fill (0.0f);
        channel.oversampled.fill (0.0f);
        channel.inputPosition = channel.oversampledPosition = 0;
        channel.dcIn = channel.dcOut = 0.0;
    }
    dryPower = wetPower = 0.0;
}

void Saturator::setDrive (float drive) noexcept
{
    driveDb.setTarget (drive);
    // Mix goes from 0 at 0 dB drive to fully shaped at 6 dB; 3 dB gives 0.5.
    mix.setTarget (std::clamp (drive / fadeInDb, 0.0f, 1.0f));
    // The wet filters are cleared only when the path was stopped, so stale history never enters a
    // fade-in.
    if (!wetRunning && mix.getTarget() > 0.0f)
    {
        restartWetPath();
        wetRunning = true;
    }
}

void Saturator::setCharacter (SaturationCharacter newCharacter) noexcept
{
    if (newCharacter == character)
        return;
    previousCharacter = character;
    character = newCharacter;
    // Blend 0 is all previousCharacter and 1 is all the new one, so the switch crossfades between
    // curves over the glide time.
    characterBlend.snapTo (0.0f);
    characterBlend.setTarget (1.0f);
}

float Saturator::shape (SaturationCharacter c, float x) noexcept
{
    switch (c)
    {
        case SaturationCharacter::soft:
            return std::tanh (x);
        case SaturationCharacter::tube:
        {
            // Unit slope at zero and no offset; the bias bends the two half-waves differently.
            static const float offset = std::tanh (tubeBias);
            // slope is tanh's derivative at the bias, 1 - tanh^2(bias); dividing by it keeps unit
            // gain for small x, and subtracting offset makes shape(0) zero.
            static const float slope = 1.0f - offset * offset;
            return (std::tanh (x + tubeBias) - offset) / slope;
        }
        case SaturationCharacter::hard:
        {
            const float x2 = x * x;
            // x / (1 + x^4)^(1/4): slope 1 near zero, tending to plus or minus 1 for large x; x =
            // 1 gives about 0.84.
            return x / std::sqrt (std::sqrt (1.0f + x2 * x2));
        }
    }
    return x;
}

float Saturator::shapeBlend (float x, float blend) const noexcept
{
    const float now = shape (character, x);
    // Blend 1 evaluates one curve only; below 1 the result is a linear crossfade toward the
    // previous character's curve.
    return blend >= 1.0f ? now : now + (1.0f - blend) * (shape (previousCharacter, x) - now);
}

float Saturator::processWet (Channel& ch, float x, float drive, float blend) noexcept
{
    constexpr int inputLength = int (std::tuple_size_v<decltype (Channel::input)>) / 2;
    // The ring holds inputLength (33) samples written twice, at p and p + inputLength, and moves
    // backwards, so history[0] is the newest sample and history[j] is j samples older.
    ch.inputPosition = (ch.inputPosition + inputLength - 1) % inputLength;
    ch.input[size_t (ch.inputPosition)] = ch.input[size_t (ch.inputPosition + inputLength)] = x;
    const float* history = ch.input.data() + ch.inputPosition;

    // The curve's output at referenceLevel times drive is scaled back to referenceLevel, so a 0.25
    // peak leaves at 0.25 whatever the drive and character.
    const float normalise = referenceLevel / shapeBlend (drive * referenceLevel, blend);
    float y = 0.0f;
    for (int phase = 0; phase < factor; ++phase)
    {
        float u = 0.0f;
        // Phase p takes kernel taps p, p + 4, p + 8 and so on against successive inputs:
        // zero-stuffed convolution without the zeros.
        for (int j = 0, k = phase; k < taps; ++j, k += factor)
            u += kernel[size_t (k)] * history[j];
        // Multiplying by factor restores the 1/factor gain of each polyphase branch before the
        // drive is applied.
        const float shaped = shapeBlend (drive * float (factor) * u, blend) * normalise;
        // A doubled, backwards ring of taps oversampled values, in the same layout as the input
        // ring.
        ch.oversampledPosition = (ch.oversampledPosition + taps - 1) % taps;
        ch.oversampled[size_t (ch.oversampledPosition)] = ch.oversampled[size_t (ch.oversampledPosition + taps)] =
            shaped;

        // Decimate at the instant that lines up with a base-rate sample, so the whole stage is
        // exactly latency samples late.
        if (phase == 0)
        {
            const float* oversampled = ch.oversampled.data() + ch.oversampledPosition;
            for (int k = 0; k < taps; ++k)
                y += kernel[size_t (k)] * oversampled[k];
        }
    }

    // The tube curve's asymmetry leaves an offset that moves with the level: take it out.
    const double blocked = y - ch.dcIn + dcCoefficient * ch.dcOut;
    // One-pole DC blocker, out = in - previous in + a * previous out, with its corner at
    // dcCornerHz.
    ch.dcIn = y;
    ch.dcOut = blocked;
    return float (blocked);
}

void Saturator::process (float* const* data, int numChannels, int numSamples) noexcept
{
    // Channels beyond two are left untouched.
    numChannels = std::min (numChannels, maxChannels);
    for (int n = 0; n < numSamples; ++n)
    {
        float dry[maxChannels] = {};
        for (int c = 0; c < numChannels; ++c)
        {
            auto& ch = channels[size_t (c)];
            // The value read was written latency calls earlier, so dry lags the input by exactly
            // latency (32) samples, matching the wet path.
            dry[c] = ch.dry[size_t (ch.dryPosition)];
            ch.dry[size_t (ch.dryPosition)] = data[c][n];
            ch.dryPosition = (ch.dryPosition + 1) % latency;
        }

        // Glides advance every sample even while the wet path is stopped.
        const float amount = mix.next();
        const float drive = std::pow (10.0f, driveDb.next() / 20.0f);
        const float blend = characterBlend.next();
        // With the wet path stopped, the output is the delayed dry signal, so the latency never
        // changes.
        if (!wetRunning)
        {
            for (int c = 0; c < numChannels; ++c)
                data[c][n] = dry[c];
            continue;
        }

        float wet[maxChannels] = {};
        double dryEnergy = 0.0, wetEnergy = 0.0;
        for (int c = 0; c < numChannels; ++c)
        {
            wet[c] = processWet (channels[size_t (c)], data[c][n], drive, blend);
            dryEnergy += double (dry[c]) * dry[c];
            wetEnergy += double (wet[c]) * wet[c];
        }
        dryPower = powerCoefficient * dryPower + (1.0 - powerCoefficient) * dryEnergy;
        wetPower = powerCoefficient * wetPower + (1.0 - powerCoefficient) * wetEnergy;
        // Compensation is the square root of the dry-to-wet power ratio, clamped to 1/32..4 (about
        // -30 to +12 dB); the 1e-12 terms give 1 when both signals are silent.
        const float compensation = float (std::clamp (std::sqrt ((dryPower + 1.0e-12) / (wetPower + 1.0e-12)),
                                                      minimumCompensation, maximumCompensation));

        for (int c = 0; c < numChannels; ++c)
            data[c][n] = dry[c] + amount * (wet[c] * compensation - dry[c]);

        // The path stops only once mix has settled at zero, so a fade-out completes first.
        if (amount == 0.0f && !mix.isGliding())
            wetRunning = false;
    }
}

} // namespace vel::effects
