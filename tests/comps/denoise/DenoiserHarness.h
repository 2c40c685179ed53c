#pragma once

#include "VoiceDenoiser.h"

#include <algorithm>
#include <vector>

namespace vel::denoise::test
{

// Runs a whole signal through a freshly prepared denoiser in blocks of the given size.
inline std::vector<float> runDenoiser (double sampleRate, const DenoiseSettings& settings, std::vector<float> signal,
                                       int blockSize = 512)
{
    VoiceDenoiser denoiser;
    denoiser.setSettings (settings);
    denoiser.prepare (sampleRate);
    for (size_t start = 0; start < signal.size(); start += (size_t) blockSize)
    {
        const auto count = std::min ((size_t) blockSize, signal.size() - start);
        denoiser.process (signal.data() + start, (int) count);
    }
    return signal;
}

inline DenoiseSettings settingsWith (float threshold, float strength)
{
    DenoiseSettings s;
    s.threshold = threshold;
    s.strength = strength;
    return s;
}

} // namespace vel::denoise::test
