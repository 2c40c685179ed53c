// A minimal RIFF WAV writer: 16-bit PCM, interleaved, any channel count.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace vel::asioprobe
{

// Writes the file at once; false with a sentence in error when it cannot.
bool writeWav (const std::filesystem::path& path, int channels, int sampleRate,
               const std::vector<std::int16_t>& interleaved, std::string& error);

} // namespace vel::asioprobe
