// Writes the listening set's files: stereo 32-bit float WAV, so that what an effect produced is
// kept exactly, overs included, for anyone checking it by ear or in an editor.
#pragma once

#include <filesystem>
#include <vector>

namespace vel::listening
{

// Throws std::runtime_error when the file cannot be written.
void writeStereoWav (const std::filesystem::path& file, const std::vector<float>& left, const std::vector<float>& right,
                     int sampleRate);

} // namespace vel::listening
