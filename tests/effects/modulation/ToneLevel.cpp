#include "ToneLevel.h"

#include <cmath>
#include <complex>
#include <numbers>

namespace vel::effects::test
{

double toneLevelDb (const float* x, int count, double sampleRate, double hz)
{
    const double twoPi = 2.0 * std::numbers::pi;
    std::complex<double> sum;
    const auto step = std::polar (1.0, -twoPi * hz / sampleRate);
    std::complex<double> rotor = 1.0;
    for (int n = 0; n < count; ++n)
    {
        const double w = 0.5 - 0.5 * std::cos (twoPi * n / count);
        sum += w * double (x[n]) * rotor;
        rotor *= step;
    }
    // The Hann window's coherent gain is 1/2, and a real sine splits over +-hz.
    return 20.0 * std::log10 (std::abs (sum) * 4.0 / count + 1e-30);
}

} // namespace vel::effects::test
