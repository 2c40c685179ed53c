/*
 * Writes 16-bit PCM WAV files as a 44-byte header followed by samples in little-endian order. The
 * header's two size fields are rewritten at open, after each second's worth of data, and at close,
 * so a file cut off mid-run still names most of what it holds. Every failure leaves its message in
 * the caller's error string and returns false.
 */
#include "WavWriter.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace vel::asioprobe
{

namespace
{
constexpr std::size_t headerBytes = 44;

// Low byte first, as WAV requires, whatever the host's byte order; put32 does the same for four
// bytes.
void put16 (std::uint8_t* at, std::uint16_t v)
{
    at[0] = (std::uint8_t) v;
    at[1] = (std::uint8_t) (v >> 8);
}

void put32 (std::uint8_t* at, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        at[i] = (std::uint8_t) (v >> (8 * i));
}

// Reads errno, so it must be built right after the failing C library call.
std::string cannotWrite (const std::filesystem::path& path)
{
    return "Cannot write " + path.string() + ": " + std::strerror (errno) +
           "; check that its folder exists, is writable and has room.";
}
} // namespace

WavWriter::~WavWriter()
{
    std::string ignored;
    close (ignored);
}

bool WavWriter::open (const std::filesystem::path& path, int channels, int sampleRate, std::string& error)
{
    // Any file still open is finished first.
    close (error);
    if (channels <= 0 || sampleRate <= 0)
    {
        error = "Cannot write " + path.string() + ": the recording has no channels or no sample rate.";
        return false;
    }
    file = std::fopen (path.string().c_str(), "wb");
    if (file == nullptr)
    {
        error = cannotWrite (path);
        return false;
    }
    filePath = path;
    channelCount = channels;
    rate = sampleRate;
    dataBytes = unsizedBytes = 0;
    // Two bytes per sample per channel: 2 channels at 48000 Hz give 192000 bytes a second, which
    // is also the interval between size updates.
    bytesPerSecond = 2ull * (std::uint64_t) channels * (std::uint64_t) sampleRate;

    std::array<std::uint8_t, headerBytes> header{};
    std::memcpy (header.data(), "RIFF", 4);
    std::memcpy (header.data() + 8, "WAVEfmt ", 8);
    put32 (header.data() + 16, 16);
    put16 (header.data() + 20, 1); // PCM
    put16 (header.data() + 22, (std::uint16_t) channels);
    put32 (header.data() + 24, (std::uint32_t) sampleRate);
    put32 (header.data() + 28, (std::uint32_t) bytesPerSecond);
    put16 (header.data() + 32, (std::uint16_t) (2 * channels));
    put16 (header.data() + 34, 16);
    std::memcpy (header.data() + 36, "data", 4);
    // The size fields at offsets 4 and 40 are left zero in the header and filled in by
    // updateSizes.
    if (std::fwrite (header.data(), 1, header.size(), file) != header.size() || !updateSizes())
    {
        error = cannotWrite (path);
        std::fclose (file);
        file = nullptr;
        return false;
    }
    return true;
}

bool WavWriter::write (std::span<const std::int16_t> interleaved, std::string& error)
{
    if (file == nullptr)
        return false;
    // The check refuses the whole span before writing anything, so the data never passes
    // maxDataBytes.
    if (dataBytes + interleaved.size_bytes() > maxDataBytes)
    {
        error = "Cannot write more into " + filePath.string() + ": a WAV file holds at most 4 GB.";
        return false;
    }

    std::array<std::uint8_t, 4096> block;
    for (std::size_t done = 0; done < interleaved.size();)
    {
        // Converted in blocks of 2048 samples, which is 4096 bytes.
        const auto n = std::min (interleaved.size() - done, block.size() / 2);
        for (std::size_t i = 0; i < n; ++i)
            put16 (block.data() + 2 * i, (std::uint16_t) interleaved[done + i]);
        if (std::fwrite (block.data(), 1, 2 * n, file) != 2 * n)
        {
            error = cannotWrite (filePath);
            return false;
        }
        done += n;
        dataBytes += 2 * n;
        unsizedBytes += 2 * n;
    }

    // Sizes are rewritten only once a second's worth of bytes has gathered since the last update.
    if (unsizedBytes < bytesPerSecond)
        return true;
    unsizedBytes = 0;
    if (!updateSizes())
    {
        error = cannotWrite (filePath);
        return false;
    }
    return true;
}

bool WavWriter::updateSizes()
{
    std::array<std::uint8_t, 4> riffSize, dataSize;
    // The RIFF size counts everything after its own 8 bytes, which is the data plus 36 header
    // bytes.
    put32 (riffSize.data(), (std::uint32_t) (dataBytes + headerBytes - 8));
    put32 (dataSize.data(), (std::uint32_t) dataBytes);
    // Remembers the write position, patches both fields, then returns there and flushes so the
    // sizes reach the file.
    const auto end = std::ftell (file);
    return end >= 0 && std::fseek (file, 4, SEEK_SET) == 0 && std::fwrite (riffSize.data(), 1, 4, file) == 4 &&
           std::fseek (file, 40, SEEK_SET) == 0 && std::fwrite (dataSize.data(), 1, 4, file) == 4 &&
           std::fseek (file, end, SEEK_SET) == 0 && std::fflush (file) == 0;
}

bool WavWriter::close (std::string& error)
{
    if (file == nullptr)
        return true;
    // The file is closed and forgotten even when the sizes could not be written.
    const bool sized = updateSizes();
    const bool closed = std::fclose (file) == 0;
    file = nullptr;
    if (sized && closed)
        return true;
    error = cannotWrite (filePath);
    return false;
}

} // namespace vel::asioprobe
