// Levels and frequency of recorded audio, on the scale where a full-scale sine reads 0 dBFS for
// peak and RMS alike.
#pragma once

#include <WavFile.h>

#include <filesystem>
#include <optional>
#include <vector>

namespace vel::hosttest
{

struct ChannelMeasure
{
    static constexpr double floorDb = -120.0;
    double peakDb = floorDb;
    double rmsDb = floorDb;
    double hertz = 0.0; // from the rising zero crossings; 0 without two of them
};

// One entry per channel, over the frames after `skipSeconds` (the stream's start-up).
std::vector<ChannelMeasure> measure (const usb::WavAudio& audio, double skipSeconds = 0.05);
std::optional<usb::WavAudio> readRecording (const std::filesystem::path& path);

} // namespace vel::hosttest
