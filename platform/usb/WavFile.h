// 16-bit PCM RIFF/WAVE files: what the headset plays into its microphone and records from its
// headphones. Only the subset a test signal needs: PCM, 16 bits, one or two channels, any rate.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vel::usb
{

struct WavAudio
{
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::vector<std::int16_t> samples; // interleaved

    std::size_t frames() const { return channels != 0 ? samples.size() / channels : 0; }
};

// Reads a whole file; no value, with a sentence in error, when the file cannot be read or is not
// 16-bit PCM with one or two channels.
std::optional<WavAudio> readWavFile (const std::filesystem::path& path, std::string& error);

// Writes a file as frames arrive. The header's sizes are brought up to date every second of audio
// and at close, so a file cut short by a crash still opens with nearly all that was written.
class WavWriter
{
public:
    WavWriter() = default;
    ~WavWriter();
    WavWriter (const WavWriter&) = delete;
    WavWriter& operator= (const WavWriter&) = delete;

    bool open (const std::filesystem::path& path, std::uint32_t sampleRate, std::uint16_t channels, std::string& error);
    // Appends interleaved samples; false once the file cannot be written (disk full, say).
    bool write (std::span<const std::int16_t> samples);
    void close();
    bool isOpen() const { return file != nullptr; }
    std::uint64_t framesWritten() const { return dataBytes / (2u * channelCount); }

private:
    bool updateSizes();

    std::FILE* file = nullptr;
    std::uint16_t channelCount = 1;
    std::uint64_t dataBytes = 0;
    std::uint64_t bytesPerSecond = 0;
    std::uint64_t unsizedBytes = 0;
};

} // namespace vel::usb
