#include "WavWriter.h"

#include <fstream>

namespace vel::asioprobe
{

namespace
{
void put16 (std::vector<char>& out, std::uint16_t v)
{
    out.push_back ((char) (v & 0xFF));
    out.push_back ((char) (v >> 8));
}

void put32 (std::vector<char>& out, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out.push_back ((char) ((v >> (8 * i)) & 0xFF));
}

void putTag (std::vector<char>& out, const char* tag)
{
    out.insert (out.end(), tag, tag + 4);
}
} // namespace

bool writeWav (const std::filesystem::path& path, int channels, int sampleRate,
               const std::vector<std::int16_t>& interleaved, std::string& error)
{
    if (channels <= 0 || sampleRate <= 0)
    {
        error = "Cannot write " + path.string() + ": the recording has no channels or no sample rate.";
        return false;
    }
    const auto dataBytes = (std::uint32_t) (interleaved.size() * 2);
    const auto blockAlign = (std::uint16_t) (channels * 2);

    std::vector<char> bytes;
    bytes.reserve (44 + dataBytes);
    putTag (bytes, "RIFF");
    put32 (bytes, 36 + dataBytes);
    putTag (bytes, "WAVE");
    putTag (bytes, "fmt ");
    put32 (bytes, 16);
    put16 (bytes, 1); // PCM
    put16 (bytes, (std::uint16_t) channels);
    put32 (bytes, (std::uint32_t) sampleRate);
    put32 (bytes, (std::uint32_t) sampleRate * blockAlign);
    put16 (bytes, blockAlign);
    put16 (bytes, 16);
    putTag (bytes, "data");
    put32 (bytes, dataBytes);
    for (auto sample : interleaved)
        put16 (bytes, (std::uint16_t) sample);

    // Written beside the target and renamed, so a failed write never leaves half a file behind.
    auto temporary = path;
    temporary += ".part";
    {
        std::ofstream out (temporary, std::ios::binary | std::ios::trunc);
        out.write (bytes.data(), (std::streamsize) bytes.size());
        if (!out)
        {
            error = "Cannot write " + path.string() + ": check that its folder exists and is writable.";
            std::error_code ec;
            std::filesystem::remove (temporary, ec);
            return false;
        }
    }
    std::error_code ec;
    std::filesystem::rename (temporary, path, ec);
    if (ec)
    {
        error = "Cannot write " + path.string() + ": " + ec.message() + ".";
        std::filesystem::remove (temporary, ec);
        return false;
    }
    return true;
}

} // namespace vel::asioprobe
