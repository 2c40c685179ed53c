// A radix-2 complex FFT, sized once: the robot voice's frames are small and few, so a plain,
// allocation-free transform is all it needs.
#pragma once

#include <complex>
#include <vector>

namespace vel::effects
{

class Fft
{
public:
    // Allocates tables for size points (a power of two).
    void prepare (int size);
    int getSize() const noexcept { return size; }

    // In place. The inverse is scaled by 1/size, so inverse (forward (x)) == x.
    void forward (std::complex<float>* data) const noexcept { transform (data, false); }
    void inverse (std::complex<float>* data) const noexcept;

private:
    void transform (std::complex<float>* data, bool inverse) const noexcept;

    int size = 0;
    std::vector<int> bitReversed;
    std::vector<std::complex<float>> twiddles; // e^{-2 pi i k / size}, k < size / 2
};

} // namespace vel::effects
