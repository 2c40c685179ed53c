#pragma once

#include <vector>

namespace vel::denoise
{

// Estimates the noise power spectrum of a signal that carries speech on and off. The smoothed
// periodogram's minimum over a sliding window of about 1.6 s gives a speech-free floor; the ratio
// of the smoothed power to that floor tells per bin whether speech is present, and the noise
// estimate follows the periodogram only as far as speech is absent. So the estimate keeps learning
// while the user talks (in the gaps between harmonics and words) and follows a noise change within
// about two seconds, the window plus the update time constant.
class NoiseTracker
{
public:
    // bins: spectrum size; frameRate: frames per second, which sets the time constants.
    void prepare (int bins, double frameRate);
    void reset();

    // Feeds one frame's periodogram |Y|^2 and updates the noise estimate.
    void update (const float* power) noexcept;

    const float* noise() const noexcept { return noisePower.data(); }
    // Speech presence probability per bin as used for the last update, 0..1.
    const float* presence() const noexcept { return speechPresence.data(); }

    // Window length in seconds of the minimum search (the time a rise in noise takes to be trusted).
    static constexpr double minimumWindowSeconds = 1.6;

private:
    int numBins = 0;
    int subwindowFrames = 1;
    int framesInSubwindow = 0;
    bool started = false;

    float smoothingAlpha = 0.0f;
    float presenceAlpha = 0.0f;
    float noiseAlpha = 0.0f;

    std::vector<float> localPower; // the frame's power smoothed across three bins
    std::vector<float> smoothed;
    std::vector<float> minimum;
    std::vector<float> subwindowMinimum;
    std::vector<float> storedMinima; // numSubwindows rows of numBins
    int storedIndex = 0;
    std::vector<float> speechPresence;
    std::vector<float> noisePower;

    static constexpr int numSubwindows = 8;
};

} // namespace vel::denoise
