#include "Biquad.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>

namespace vel::effects
{
namespace
{
constexpr double pi = std::numbers::pi;

// Keeps every design below Nyquist, where the bilinear transform runs out of room.
double clampToBand (double frequencyHz, double sampleRate)
{
    return std::clamp (frequencyHz, 1.0, 0.49 * sampleRate);
}

BiquadCoefficients normalise (double b0, double b1, double b2, double a0, double a1, double a2)
{
    return {b0 / a0, b1 / a0, b2 / a0, a1 / a0, a2 / a0};
}

// The analogue section (n2 s^2 + n1 s + n0) / (d2 s^2 + d1 s + d0), with s already scaled so that
// s = (1 - z^-1) / (1 + z^-1), taken to the z plane.
BiquadCoefficients bilinear (double n2, double n1, double n0, double d2, double d1, double d0)
{
    return normalise (n2 + n1 + n0, 2.0 * (n0 - n2), n2 - n1 + n0, d2 + d1 + d0, 2.0 * (d0 - d2), d2 - d1 + d0);
}

// The pole pairs of the normalised low-pass prototype (ripple edge at 1 rad/s), upper half plane.
std::array<std::complex<double>, chebyshevSections> chebyshevPoles (double rippleDb)
{
    constexpr int order = 2 * chebyshevSections;
    const double epsilon = std::sqrt (std::pow (10.0, rippleDb / 10.0) - 1.0);
    const double mu = std::asinh (1.0 / epsilon) / order;
    std::array<std::complex<double>, chebyshevSections> poles;
    for (int k = 0; k < chebyshevSections; ++k)
    {
        const double theta = pi * (2.0 * k + 1.0) / (2.0 * order);
        poles[size_t (k)] = {-std::sinh (mu) * std::sin (theta), std::cosh (mu) * std::cos (theta)};
    }
    return poles;
}
} // namespace

BiquadCoefficients designLowPass (double cutoffHz, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (cutoffHz, sampleRate) / sampleRate);
    return bilinear (0.0, 0.0, w * w, 1.0, std::numbers::sqrt2 * w, w * w);
}

BiquadCoefficients designHighPass (double cutoffHz, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (cutoffHz, sampleRate) / sampleRate);
    return bilinear (1.0, 0.0, 0.0, 1.0, std::numbers::sqrt2 * w, w * w);
}

BiquadCoefficients designPeak (double centreHz, double gainDb, double q, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (centreHz, sampleRate) / sampleRate);
    const double a = std::pow (10.0, gainDb / 40.0);
    return bilinear (1.0, a * w / q, w * w, 1.0, w / (a * q), w * w);
}

BiquadCoefficients designLowShelf (double cornerHz, double gainDb, double sampleRate)
{
    // With A = 10^(gain/40): A^2 at DC, 1 at high frequencies and A (half the gain in dB) at the
    // corner w.
    const double w = std::tan (pi * clampToBand (cornerHz, sampleRate) / sampleRate);
    const double a = std::pow (10.0, gainDb / 40.0);
    const double ra = std::sqrt (a);
    return bilinear (1.0, std::numbers::sqrt2 * ra * w, a * w * w, 1.0, std::numbers::sqrt2 / ra * w, w * w / a);
}

BiquadCoefficients designHighShelf (double cornerHz, double gainDb, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (cornerHz, sampleRate) / sampleRate);
    const double a = std::pow (10.0, gainDb / 40.0);
    const double ra = std::sqrt (a);
    return bilinear (a, std::numbers::sqrt2 * ra * w, w * w, 1.0 / a, std::numbers::sqrt2 / ra * w, w * w);
}

ChebyshevCascade designChebyshevLowPass (double edgeHz, double rippleDb, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (edgeHz, sampleRate) / sampleRate);
    ChebyshevCascade cascade;
    const auto poles = chebyshevPoles (rippleDb);
    for (int k = 0; k < chebyshevSections; ++k)
    {
        const auto p = poles[size_t (k)] * w;
        const double m = std::norm (p);
        cascade[size_t (k)] = bilinear (0.0, 0.0, m, 1.0, -2.0 * p.real(), m);
    }
    return cascade;
}

ChebyshevCascade designChebyshevHighPass (double edgeHz, double rippleDb, double sampleRate)
{
    const double w = std::tan (pi * clampToBand (edgeHz, sampleRate) / sampleRate);
    ChebyshevCascade cascade;
    const auto poles = chebyshevPoles (rippleDb);
    for (int k = 0; k < chebyshevSections; ++k)
    {
        // s -> w / s maps the prototype's pole p to w / p.
        const auto p = w / poles[size_t (k)];
        const double m = std::norm (p);
        cascade[size_t (k)] = bilinear (1.0, 0.0, 0.0, 1.0, -2.0 * p.real(), m);
    }
    return cascade;
}

double magnitudeDb (const BiquadCoefficients& c, double frequencyHz, double sampleRate)
{
    const auto z = std::polar (1.0, -2.0 * pi * frequencyHz / sampleRate);
    const auto h = (c.b0 + c.b1 * z + c.b2 * z * z) / (1.0 + c.a1 * z + c.a2 * z * z);
    return 20.0 * std::log10 (std::abs (h) + 1.0e-30);
}

} // namespace vel::effects
