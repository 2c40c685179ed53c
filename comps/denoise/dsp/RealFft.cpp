#include "RealFft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace vel::denoise
{

namespace
{
// Two radix-2 stages (spans h and 2h) over one group of four quarter-blocks, fused. Each pointer
// covers its own h points, so none alias: with restrict the compiler vectorises the loop.
void fusedStages (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                  float* __restrict cr, float* __restrict ci, float* __restrict dr, float* __restrict di,
                  const float* __restrict c1, const float* __restrict s1, const float* __restrict c2,
                  const float* __restrict s2, int h, float sign) noexcept
{
    for (int k = 0; k < h; ++k)
    {
        // Stage h: (a, b) and (c, d), both with e^{-i sign pi k / h}.
        const float wc = c1[k], ws = sign * s1[k];
        const float tbr = br[k] * wc - bi[k] * ws, tbi = br[k] * ws + bi[k] * wc;
        const float tdr = dr[k] * wc - di[k] * ws, tdi = dr[k] * ws + di[k] * wc;
        const float a1r = ar[k] + tbr, a1i = ai[k] + tbi;
        const float b1r = ar[k] - tbr, b1i = ai[k] - tbi;
        const float c1r = cr[k] + tdr, c1i = ci[k] + tdi;
        const float d1r = cr[k] - tdr, d1i = ci[k] - tdi;
        // Stage 2h: (a, c) with e^{-i sign pi k / 2h}, (b, d) with that times e^{-i sign pi / 2}.
        const float vc = c2[k], vs = sign * s2[k];
        const float tcr = c1r * vc - c1i * vs, tci = c1r * vs + c1i * vc;
        const float ur = d1r * vc - d1i * vs, ui = d1r * vs + d1i * vc;
        const float tdr2 = sign * ui, tdi2 = -sign * ur;
        ar[k] = a1r + tcr;
        ai[k] = a1i + tci;
        cr[k] = a1r - tcr;
        ci[k] = a1i - tci;
        br[k] = b1r + tdr2;
        bi[k] = b1i + tdi2;
        dr[k] = b1r - tdr2;
        di[k] = b1i - tdi2;
    }
}

void singleStage (float* __restrict ar, float* __restrict ai, float* __restrict br, float* __restrict bi,
                  const float* __restrict wc, const float* __restrict ws, int h, float sign) noexcept
{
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
} // namespace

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

    // Stages run in pairs: each pass loads four points, does two stages' butterflies in registers
    // and stores them once, which halves the passes over memory. The first pair's twiddles are
    // only 1 and -i, so it needs no multiplications at all.
    int h = 1;
    if (half >= 4)
    {
        for (int a = 0; a < half; a += 4)
        {
            const float r0 = r[a] + r[a + 1], i0 = i[a] + i[a + 1];
            const float r1 = r[a] - r[a + 1], i1 = i[a] - i[a + 1];
            const float r2 = r[a + 2] + r[a + 3], i2 = i[a + 2] + i[a + 3];
            const float r3 = r[a + 2] - r[a + 3], i3 = i[a + 2] - i[a + 3];
            const float tr = sign * i3, ti = -sign * r3; // (r3, i3) times e^{-i sign pi / 2}
            r[a] = r0 + r2;
            i[a] = i0 + i2;
            r[a + 2] = r0 - r2;
            i[a + 2] = i0 - i2;
            r[a + 1] = r1 + tr;
            i[a + 1] = i1 + ti;
            r[a + 3] = r1 - tr;
            i[a + 3] = i1 - ti;
        }
        h = 4;
    }

    for (; 2 * h < half; h *= 4)
    {
        const float* const c1 = stageCos.data() + (h - 1);
        const float* const s1 = stageSin.data() + (h - 1);
        const float* const c2 = stageCos.data() + (2 * h - 1);
        const float* const s2 = stageSin.data() + (2 * h - 1);
        for (int start = 0; start < half; start += 4 * h)
        {
            float* const ar = r + start;
            float* const ai = i + start;
            fusedStages (ar, ai, ar + h, ai + h, ar + 2 * h, ai + 2 * h, ar + 3 * h, ai + 3 * h, c1, s1, c2, s2, h, sign);
        }
    }

    // An odd number of stages leaves one single stage at the end.
    if (h < half)
    {
        const float* const wc = stageCos.data() + (h - 1);
        const float* const ws = stageSin.data() + (h - 1);
        for (int start = 0; start < half; start += 2 * h)
            singleStage (r + start, i + start, r + start + h, i + start + h, wc, ws, h, sign);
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
