/*
 * Builds the bit-reversal and twiddle tables once in prepare, then transforms in place with
 * iterative radix-2 butterflies. The inverse runs the same pass with conjugated twiddles and
 * scales the result by 1/size.
 */
#include "Fft.h"

#include <cmath>
#include <numbers>
#include <utility>

namespace vel::effects
{

void Fft::prepare (int newSize)
{
    size = newSize;
    int bits = 0;
    // bits is the base-2 logarithm of size rounded up: 8 points give 3 bits, and index 1 (001)
    // maps to 4 (100).
    while ((1 << bits) < size)
        ++bits;
    bitReversed.assign (size_t (size), 0);
    for (int i = 0; i < size; ++i)
    {
        int r = 0;
        for (int b = 0; b < bits; ++b)
            r |= ((i >> b) & 1) << (bits - 1 - b);
        bitReversed[size_t (i)] = r;
    }
    twiddles.resize (size_t (size / 2));
    for (int k = 0; k < size / 2; ++k)
        twiddles[size_t (k)] = std::polar (1.0f, float (-2.0 * std::numbers::pi * k / size));
}

void Fft::inverse (std::complex<float>* data) const noexcept
{
    transform (data, true);
    const float scale = 1.0f / float (size);
    for (int i = 0; i < size; ++i)
        data[i] *= scale;
}

void Fft::transform (std::complex<float>* data, bool inverse) const noexcept
{
    for (int i = 0; i < size; ++i)
        if (const int j = bitReversed[size_t (i)]; j > i)
            std::swap (data[i], data[j]);
    for (int half = 1; half < size; half *= 2)
    {
        // A stage spanning 2 * half points uses every stride-th twiddle: at half 1 only k 0 (w =
        // 1), at half = size / 2 all of them.
        const int stride = size / (2 * half);
        for (int start = 0; start < size; start += 2 * half)
            for (int k = 0; k < half; ++k)
            {
                auto w = twiddles[size_t (k * stride)];
                if (inverse)
                    w = std::conj (w);
                const auto a = data[start + k];
                const auto b = data[start + k + half] * w;
                data[start + k] = a + b;
                data[start + k + half] = a - b;
            }
    }
}

} // namespace vel::effects
