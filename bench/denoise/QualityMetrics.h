#pragma once

#include <vector>

namespace vel::denoise::bench
{

// Measures of a noise reducer's output against the clean speech it started from. All take the
// processed signal already aligned to the clean one (see estimateDelay).
struct QualityMetrics
{
    // Mean over speech-active 20 ms frames of 10 log10 (clean^2 / (clean - processed)^2), each frame
    // clamped to -10..35 dB. Active: frame energy within 40 dB of the loudest frame.
    static double segmentalSnr (const std::vector<float>& clean, const std::vector<float>& processed, double rate);

    // How far the noise went down where there is no speech: energy ratio of noisy to processed over
    // the 20 ms frames whose clean energy is more than 60 dB under the loudest frame, in dB.
    static double pauseAttenuation (const std::vector<float>& clean, const std::vector<float>& noisy,
                                    const std::vector<float>& processed, double rate);

    // Speech distortion: RMS log-spectral distance in dB between clean and processed, over the
    // time-frequency cells (21 ms Hann frames, 100 Hz .. 8 kHz, speech-active frames) where the clean
    // speech was louder than the noise in the input. Residual noise barely moves these cells, lost
    // or altered speech does.
    static double speechDistortion (const std::vector<float>& clean, const std::vector<float>& noisy,
                                    const std::vector<float>& processed, double rate);

    // Delay of processed against reference in samples (0..maxLag), by cross-correlation over the
    // loudest two seconds.
    static int estimateDelay (const std::vector<float>& reference, const std::vector<float>& processed, double rate,
                              int maxLag);
};

// processed shifted earlier by delay samples, same length as processed, zero-filled at the end.
std::vector<float> advance (const std::vector<float>& processed, int delay);

} // namespace vel::denoise::bench
