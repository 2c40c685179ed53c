/*
 * Writes a stereo IEEE-float WAVE file: a RIFF header, an 18-byte fmt chunk, a fact chunk holding
 * the frame count, then interleaved 32-bit little-endian samples. Only as many frames as the
 * shorter channel has are written.
 */
#include "StereoWav.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace vel::listening
{

void writeStereoWav (const std::filesystem::path& file, const std::vector<float>& left,
                     const std::vector<float>& right, int sampleRate)
{
    std::ofstream out (file, std::ios::binary);
    if (!out)
        throw std::runtime_error ("cannot write " + file.string());

    auto put32 = [&out] (std::uint32_t v)
    {
        // Bytes are written lowest first, so the file is little-endian on any host.
        const char bytes[4] = {char (v), char (v >> 8), char (v >> 16), char (v >> 24)};
        out.write (bytes, 4);
    };
    auto put16 = [&out] (std::uint16_t v)
    {
        const char bytes[2] = {char (v), char (v >> 8)};
        out.write (bytes, 2);
    };

    const auto frames = std::uint32_t (std::min (left.size(), right.size()));
    const std::uint32_t dataBytes = frames * 2 * 4;
    out.write ("RIFF", 4);
    // 4 for "WAVE", 26 for the fmt chunk with its header, 12 for fact, 8 for the data header;
    // 48000 frames give 384000 data bytes and a size of 384050.
    put32 (4 + 26 + 12 + 8 + dataBytes);
    out.write ("WAVE", 4);
    // IEEE float needs the extended fmt chunk (cbSize) and a fact chunk.
    out.write ("fmt ", 4);
    put32 (18);
    put16 (3); // WAVE_FORMAT_IEEE_FLOAT
    put16 (2);
    put32 (std::uint32_t (sampleRate));
    // Byte rate is rate × 2 channels × 4 bytes, so 48000 Hz gives 384000; the block align is 8.
    put32 (std::uint32_t (sampleRate) * 2 * 4);
    put16 (2 * 4);
    put16 (32);
    put16 (0);
    out.write ("fact", 4);
    put32 (4);
    put32 (frames);
    out.write ("data", 4);
    put32 (dataBytes);
    for (std::uint32_t n = 0; n < frames; ++n)
        for (float s : {left[n], right[n]})
        {
            std::uint32_t bits;
            static_assert (sizeof bits == sizeof s);
            // memcpy moves the float's bit pattern into an integer without breaking aliasing
            // rules.
            std::memcpy (&bits, &s, sizeof bits);
            put32 (bits);
        }
    // A single check after all the writes catches any failure along the way.
    if (!out)
        throw std::runtime_error ("cannot write " + file.string());
}

} // namespace vel::listening
