/*
 * Checks RealFft against a direct discrete Fourier transform summed in double precision, then
 * checks that inverse returns the input, for power-of-two sizes from 4 to 2048. Sizes the
 * constructor does not accept must throw invalid_argument.
 */
#include "RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

namespace vel::denoise
{
namespace
{
class RealFftSizes : public ::testing::TestWithParam<int>
{
};

TEST_P (RealFftSizes, MatchesDirectTransformAndInvertsIt)
{
    const int n = GetParam();
    // Seeding with the size gives each size its own repeatable input, so a failure can be rerun as
    // it was.
    std::mt19937 rng ((unsigned) n);
    std::uniform_real_distribution<float> uni (-1.0f, 1.0f);
    std::vector<float> x ((size_t) n);
    for (auto& v : x)
        v = uni (rng);

    RealFft fft (n);
    std::vector<std::complex<float>> spectrum ((size_t) fft.bins());
    fft.forward (x.data(), spectrum.data());

    for (int k = 0; k < fft.bins(); ++k)
    {
        std::complex<double> expected;
        for (int t = 0; t < n; ++t)
            expected += (double) x[(size_t) t] * std::polar (1.0, -2.0 * std::numbers::pi * k * t / n);
        // The tolerance grows with n because each bin sums n float products. The inverse is held
        // to a fixed 1e-5, so it must apply the 1/n scaling itself.
        EXPECT_NEAR (spectrum[(size_t) k].real(), expected.real(), 1.0e-4 * n) << "bin " << k;
        EXPECT_NEAR (spectrum[(size_t) k].imag(), expected.imag(), 1.0e-4 * n) << "bin " << k;
    }

    std::vector<float> back ((size_t) n);
    fft.inverse (spectrum.data(), back.data());
    for (int t = 0; t < n; ++t)
        EXPECT_NEAR (back[(size_t) t], x[(size_t) t], 1.0e-5f) << "sample " << t;
}

INSTANTIATE_TEST_SUITE_P (PowersOfTwo, RealFftSizes, ::testing::Values (4, 8, 16, 64, 512, 1024, 2048));

TEST (RealFft, RefusesSizesItCannotDo)
{
    // 2 is refused along with zero, negatives and non-powers of two, while 4 passes in the sized
    // tests above.
    for (int size : {0, 2, 3, 100, -8})
        EXPECT_THROW (RealFft{size}, std::invalid_argument) << size;
}

} // namespace
} // namespace vel::denoise
