// A RIFF WAV file written as the recording goes: 16-bit PCM, interleaved, any channel count. The
// header's sizes are brought up to date every second of audio and when the file is closed, so a
// run that is cut short still leaves a file that opens with nearly all it recorded.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>

namespace vel::asioprobe
{

class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter (const WavWriter&) = delete;
    WavWriter& operator= (const WavWriter&) = delete;

    // Creates the file; false with a sentence in error when it cannot.
    bool open (const std::filesystem::path& path, int channels, int sampleRate, std::string& error);
    // Appends interleaved samples; false with a sentence in error once the file cannot take them.
    bool write (std::span<const std::int16_t> interleaved, std::string& error);
    // Writes the final sizes and closes; false with a sentence in error when that failed.
    bool close (std::string& error);

    bool isOpen() const { return file != nullptr; }
    const std::filesystem::path& path() const { return filePath; }
    int sampleRate() const { return rate; }
    std::uint64_t frames() const { return channelCount > 0 ? dataBytes / (2u * (std::uint64_t) channelCount) : 0; }

    // What one RIFF file can hold.
    static constexpr std::uint64_t maxDataBytes = 0xFFFFFFFFull - 36;

private:
    bool updateSizes();

    std::FILE* file = nullptr;
    std::filesystem::path filePath;
    int channelCount = 0, rate = 0;
    std::uint64_t dataBytes = 0, unsizedBytes = 0, bytesPerSecond = 0;
};

} // namespace vel::asioprobe
