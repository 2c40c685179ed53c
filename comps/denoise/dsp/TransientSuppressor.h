#pragma once

#include <vector>

namespace vel::denoise
{

// Ducks short broadband bursts such as keystrokes, which the noise tracker cannot learn because
// they come and go within a few milliseconds. A burst shows as most bins above 2 kHz jumping by
// more than 15 dB within one hop; speech builds up over several hops except at plosives. While a
// burst lasts (at most a few tens of milliseconds), every bin is held down to the level it had
// just before the burst, so the voice underneath keeps what it had and only the excess goes.
class TransientSuppressor
{
public:
    void prepare (int bins, double sampleRate, int fftSize, double frameRate);
    void reset();

    // power: |Y|^2 of this frame; gains: updated in place; amount 0..1 (0 leaves gains alone);
    // floor: lowest gain.
    void apply (const float* power, float* gains, float amount, float floor) noexcept;

    bool inBurst() const noexcept { return burstFramesLeft > 0; }

private:
    int numBins = 0;
    int firstHighBin = 0;
    int holdFrames = 1;
    int burstFramesLeft = 0;
    float referenceAlpha = 0.0f;
    bool started = false;
    std::vector<float> reference;
    std::vector<float> previous;
};

} // namespace vel::denoise
