#pragma once

#include <complex>
#include <vector>

namespace vel::denoise
{

// Real-input FFT of a power-of-two size, done as a complex FFT of half the size plus one split
// pass. The complex part works on separate real and imaginary arrays with per-stage twiddle tables
// so that the compiler can vectorise its inner loops. All tables are built by the constructor, so
// transforms allocate nothing and can run on the audio thread.
class RealFft
{
public:
    // size must be a power of two, at least 4.
    explicit RealFft (int size);

    int size() const noexcept { return n; }
    int bins() const noexcept { return n / 2 + 1; }

    // time (size samples) -> spectrum (size / 2 + 1 bins). time is left untouched.
    void forward (const float* time, std::complex<float>* spectrum) noexcept;

    // spectrum (size / 2 + 1 bins) -> time (size samples), scaled so that inverse (forward (x)) == x.
    // The imaginary parts of the DC and Nyquist bins are ignored.
    void inverse (const std::complex<float>* spectrum, float* time) noexcept;

private:
    // In-place complex FFT of re/im (half points, already in bit-reversed order).
    void butterflies (float sign) noexcept;

    int n;
    int half;
    std::vector<int> bitReverse;
    std::vector<float> stageCos, stageSin; // stage with span h: entries h - 1 .. 2h - 2 hold e^{-i pi k / h}
    std::vector<float> splitCos, splitSin; // e^{-2 pi i k / n}, k <= half / 2
    std::vector<float> re, im;
};

} // namespace vel::denoise
