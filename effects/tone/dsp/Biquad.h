// One second-order section and the designs the voice filters are made of. Coefficients are
// normalised (a0 = 1); the section runs in transposed direct form II in double precision, which
// stays quiet even for the steep low corners of the telephone band at 96 kHz.
#pragma once

#include <array>

namespace vel::effects
{

struct BiquadCoefficients
{
    double b0 = 1.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
};

struct Biquad
{
    BiquadCoefficients c;
    double s1 = 0.0, s2 = 0.0;

    double process (double x) noexcept
    {
        const double y = c.b0 * x + s1;
        s1 = c.b1 * x - c.a1 * y + s2;
        s2 = c.b2 * x - c.a2 * y;
        return y;
    }

    void reset() noexcept { s1 = s2 = 0.0; }
};

// Second-order Butterworth (12 dB per octave), -3 dB at cutoffHz.
BiquadCoefficients designLowPass (double cutoffHz, double sampleRate);
BiquadCoefficients designHighPass (double cutoffHz, double sampleRate);

// Bell of gainDb at centreHz (bandwidth set by q).
BiquadCoefficients designPeak (double centreHz, double gainDb, double q, double sampleRate);

// Shelves with slope 1: half the gain (in dB) at cornerHz, the full gain well past it.
BiquadCoefficients designLowShelf (double cornerHz, double gainDb, double sampleRate);
BiquadCoefficients designHighShelf (double cornerHz, double gainDb, double sampleRate);

// Sixth-order Chebyshev type I with rippleDb ripple, as three sections; the response stays within
// the ripple up to edgeHz (low-pass) or from edgeHz up (high-pass). Each section has unit gain at
// the far end of its pass band, so the cascade ripples between 0 and +rippleDb.
constexpr int chebyshevSections = 3;
using ChebyshevCascade = std::array<BiquadCoefficients, chebyshevSections>;
ChebyshevCascade designChebyshevLowPass (double edgeHz, double rippleDb, double sampleRate);
ChebyshevCascade designChebyshevHighPass (double edgeHz, double rippleDb, double sampleRate);

// |H| in dB at frequencyHz, for tests and for checking designs.
double magnitudeDb (const BiquadCoefficients& c, double frequencyHz, double sampleRate);

} // namespace vel::effects
