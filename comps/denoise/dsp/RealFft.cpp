#include "RealFft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vel::denoise
{

RealFft::RealFft (int size) : n (size), half (size / 2)
{
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument ("RealFft size must be a power of two of at least 4");

    int bits = 0;
    while ((1 << bits) < half)
        ++bits;
    bitReverse.resize ((size_t) half);
    for (int i = 0; i < half; ++i)
    {
        int reversed = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (1 << b))
                reversed |= 1 << (bits - 1 - b);
        bitReverse[(size_t) i] = reversed;
    }

    stageCos.assign ((size_t) std::max (1, half), 0.0f);
    stageSin.assign ((size_t) std::max (1, half), 0.0f);
    for (int h = 1; h < half; h *= 2)
        for (int k = 0; k < h; ++k)
        {
            const double angle = -std::numbers::pi * k / h;
            stageCos[(size_t) (h - 1 + k)] = (float) std::cos (angle);
            stageSin[(size_t) (h - 1 + k)] = (float) std::sin (angle);
        }

    splitCos.resize ((size_t) half / 2 + 1);
    splitSin.resize ((size_t) half / 2 + 1);
    for (int k = 0; k <= half / 2; ++k)
    {
        const double angle = -2.0 * std::numbers::pi * k / n;
        splitCos[(size_t) k] = (float) std::cos (angle);
        splitSin[(size_t) k] = (float) std::sin (angle);
    }

    re.resize ((size_t) half);
    im.resize ((size_t) half);
}

void RealFft::butterflies (float sign) noexcept
{
    float* const r = re.data();
    float* const i = im.data();

    // The first stage has only unit twiddles.
    for (int a = 0; a + 1 < half; a += 2)
    {
        const float tr = r[a + 1], ti = i[a + 1];
        r[a + 1] = r[a] - tr;
        i[a + 1] = i[a] - ti;
        r[a] += tr;
        i[a] += ti;
    }

    for (int h = 2; h < half; h *= 2)
    {
        const float* const wc = stageCos.data() + (h - 1);
        const float* const ws = stageSin.data() + (h - 1);
        for (int start = 0; start < half; start += 2 * h)
        {
            float* const ar = r + start;
            float* const ai = i + start;
            float* const br = ar + h;
            float* const bi = ai + h;
            for (int k = 0; k < h; ++k)
            {
                const float c = wc[k], s = sign * ws[k];
                const float tr = br[k] * c - bi[k] * s;
                const float ti = br[k] * s + bi[k] * c;
                br[k] = ar[k] - tr;
                bi[k] = ai[k] - ti;
                ar[k] += tr;
                ai[k] += ti;
            }
        }
    }
}

void RealFft::forward (const float* time, std::complex<float>* spectrum) noexcept
{
    // Even samples as real parts and odd ones as imaginary parts, placed in bit-reversed order.
    for (int k = 0; k < half; ++k)
    {
        const auto j = (size_t) bitReverse[(size_t) k];
        re[j] = time[2 * k];
        im[j] = time[2 * k + 1];
    }
    butterflies (1.0f);

    spectrum[0] = {re[0] + im[0], 0.0f};
    spectrum[half] = {re[0] - im[0], 0.0f};
    for (int k = 1; k <= half / 2; ++k)
    {
        const auto a = (size_t) k, b = (size_t) (half - k);
        // Separate the two interleaved spectra: E = (Z[k] + conj Z[half-k]) / 2, O = (Z[k] - conj Z[half-k]) / 2i.
        const float er = 0.5f * (re[a] + re[b]), ei = 0.5f * (im[a] - im[b]);
        const float or_ = 0.5f * (im[a] + im[b]), oi = -0.5f * (re[a] - re[b]);
        const float c = splitCos[a], s = splitSin[a];
        const float tr = c * or_ - s * oi, ti = c * oi + s * or_; // W^k O
        spectrum[k] = {er + tr, ei + ti};
        spectrum[half - k] = {er - tr, ti - ei};
    }
}

void RealFft::inverse (const std::complex<float>* spectrum, float* time) noexcept
{
    const float dc = spectrum[0].real();
    const float nyquist = spectrum[half].real();
    re[0] = 0.5f * (dc + nyquist);
    im[0] = 0.5f * (dc - nyquist);

    for (int k = 1; k <= half / 2; ++k)
    {
        const auto xk = spectrum[k];
        const auto xc = spectrum[half - k];
        // E = (X[k] + conj X[half-k]) / 2, O = (X[k] - conj X[half-k]) / 2 * conj W^k, Z = E + iO.
        const float er = 0.5f * (xk.real() + xc.real()), ei = 0.5f * (xk.imag() - xc.imag());
        const float dr = 0.5f * (xk.real() - xc.real()), di = 0.5f * (xk.imag() + xc.imag());
        const float c = splitCos[(size_t) k], s = -splitSin[(size_t) k];
        const float or_ = dr * c - di * s, oi = dr * s + di * c;
        re[(size_t) k] = er - oi;
        im[(size_t) k] = ei + or_;
        if (k != half - k)
        {
            // Z[half-k] = conj (E - iO)
            re[(size_t) (half - k)] = er + oi;
            im[(size_t) (half - k)] = or_ - ei;
        }
    }

    // Bit-reverse in place, then the butterflies with conjugate twiddles.
    for (int k = 0; k < half; ++k)
    {
        const int j = bitReverse[(size_t) k];
        if (j > k)
        {
            std::swap (re[(size_t) k], re[(size_t) j]);
            std::swap (im[(size_t) k], im[(size_t) j]);
        }
    }
    butterflies (-1.0f);

    const float scale = 1.0f / (float) half;
    for (int k = 0; k < half; ++k)
    {
        time[2 * k] = re[(size_t) k] * scale;
        time[2 * k + 1] = im[(size_t) k] * scale;
    }
}

} // namespace vel::denoise
