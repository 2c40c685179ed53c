/*
 * Reads and writes 16-bit PCM RIFF/WAVE files. readWavFile loads the whole file into memory and
 * walks the chunks that follow the 12-byte RIFF/WAVE preamble. It checks the format chunk and
 * copies the first data chunk into interleaved samples; on any failure it leaves a one-sentence
 * reason in error. WavWriter writes a fixed 44-byte header at open and appends little-endian
 * samples through a small staging block. It patches the header's two size fields at open, after
 * each second's worth of new bytes, and at close, which the destructor also runs.
 */
#include "WavFile.h"

#include <array>
#include <cstring>
#include <fstream>

namespace vel::usb
{
namespace
{
constexpr std::uint16_t formatPcm = 1;
constexpr std::uint16_t formatExtensible = 0xFFFE;
// 44 bytes is the 12-byte RIFF preamble, plus the 8-byte "fmt " header and its 16-byte body, plus
// the 8-byte "data" header.
constexpr std::size_t headerBytes = 44;
// A RIFF size field is 32 bits; stop well before it wraps.
constexpr std::uint64_t maxDataBytes = 0xFFFFFFFFull - headerBytes;

// Assembles a little-endian value one byte at a time, so host byte order and alignment do not
// matter: bytes 01 02 03 04 give 0x04030201.
std::uint32_t read32 (const std::uint8_t* p)
{
    return (std::uint32_t) p[0] | (std::uint32_t) p[1] << 8 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[3] << 24;
}

std::uint16_t read16 (const std::uint8_t* p)
{
    // The bytes are promoted to int before the shift, so p[1] << 8 cannot overflow; the cast then
    // keeps the low 16 bits.
    return (std::uint16_t) (p[0] | p[1] << 8);
}

// Stores the least significant byte first, the exact inverse of read32.
void put32 (std::uint8_t* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (std::uint8_t) (v >> (8 * i));
}

void put16 (std::uint8_t* p, std::uint16_t v)
{
    p[0] = (std::uint8_t) v;
    p[1] = (std::uint8_t) (v >> 8);
}
} // namespace

std::optional<WavAudio> readWavFile (const std::filesystem::path& path, std::string& error)
{
    const auto name = path.string();
    std::ifstream in (path, std::ios::binary);
    if (!in)
    {
        error = "cannot open " + name + ": check that the file exists and is readable";
        return std::nullopt;
    }
    // Loads the whole file into memory. The extra parentheses around the first iterator keep the
    // line from parsing as a function declaration.
    std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());

    // The preamble is "RIFF", a 4-byte size that is never checked, then "WAVE"; chunks start at
    // offset 12.
    if (bytes.size() < 12 || std::memcmp (bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp (bytes.data() + 8, "WAVE", 4) != 0)
    {
        error = name + " is not a WAV file (no RIFF/WAVE header)";
        return std::nullopt;
    }

    WavAudio audio;
    bool haveFormat = false;
    const std::uint8_t* data = nullptr;
    std::size_t dataSize = 0;

    // Chunks are walked by their sizes; a truncated last chunk (a recording cut short) keeps what it has.
    std::size_t at = 12;
    // Each chunk needs a full 8-byte header (4-byte id, 4-byte size), so fewer than 8 trailing
    // bytes end the walk.
    while (at + 8 <= bytes.size())
    {
        const auto* chunk = bytes.data() + at;
        const std::size_t size = read32 (chunk + 4);
        // Clamps the declared size to the bytes actually present. A chunk declaring 1000 bytes
        // with only 600 left after its header yields 600.
        const std::size_t available = std::min (size, bytes.size() - at - 8);

        if (std::memcmp (chunk, "fmt ", 4) == 0)
        {
            // The 16-byte PCM body holds the tag at chunk+8, channels at +10, rate at +12 and bits
            // at +22. The byte rate and block align in between are never read.
            if (available < 16)
            {
                error = name + " has a damaged format chunk";
                return std::nullopt;
            }
            auto tag = read16 (chunk + 8);
            // An extensible body is at least 40 bytes; a shorter one keeps tag 0xFFFE and is then
            // rejected as not PCM.
            if (tag == formatExtensible && available >= 40)
                tag = read16 (chunk + 8 + 24); // the sub-format GUID starts with the format tag
            audio.channels = read16 (chunk + 10);
            audio.sampleRate = read32 (chunk + 12);
            const auto bits = read16 (chunk + 22);
            // Checks run in this order, so a file that fails several of them reports only the
            // first failure. A later valid fmt chunk overwrites the fields of an earlier one.
            if (tag != formatPcm || bits != 16)
            {
                error = name + " is not 16-bit PCM; convert it to 16-bit PCM first";
                return std::nullopt;
            }
            if (audio.channels != 1 && audio.channels != 2)
            {
                error =
                    name + " has " + std::to_string (audio.channels) + " channels; only mono and stereo are supported";
                return std::nullopt;
            }
            if (audio.sampleRate == 0 || audio.sampleRate > 768000)
            {
                error = name + " declares an impossible sample rate of " + std::to_string (audio.sampleRate) + " Hz";
                return std::nullopt;
            }
            haveFormat = true;
        }
        else if (std::memcmp (chunk, "data", 4) == 0 && data == nullptr)
        {
            // Only the first data chunk is kept; the data == nullptr test makes any later one be
            // skipped.
            data = chunk + 8;
            dataSize = available;
        }
        // Advances by the declared size, not the clamped one, plus one pad byte for odd sizes:
        // size 7 moves 16 bytes. A truncated chunk pushes at past the end, which ends the loop.
        at += 8 + size + (size & 1);
    }

    if (!haveFormat)
    {
        error = name + " has no format chunk";
        return std::nullopt;
    }
    // Bytes per frame: 2 for mono, 4 for stereo.
    const auto frameBytes = 2u * audio.channels;
    if (data == nullptr || dataSize < frameBytes)
    {
        error = name + " holds no audio";
        return std::nullopt;
    }

    // Rounds down to whole frames. Stereo with 10 data bytes gives 2 frames and 4 samples; the
    // trailing 2 bytes are dropped.
    audio.samples.resize (dataSize / frameBytes * audio.channels);
    for (std::size_t i = 0; i < audio.samples.size(); ++i)
        audio.samples[i] = (std::int16_t) read16 (data + 2 * i);
    return audio;
}

//==============================================================================
WavWriter::~WavWriter()
{
    // Closing patches the header sizes before the file is released.
    close();
}

bool WavWriter::open (const std::filesystem::path& path, std::uint32_t sampleRate, std::uint16_t channels,
                      std::string& error)
{
    // Reopening first finishes the previous file, so its header is left with correct sizes.
    close();
    if (channels == 0 || sampleRate == 0)
    {
        error = "a recording needs a sample rate and at least one channel";
        return false;
    }
    file = std::fopen (path.string().c_str(), "wb");
    if (file == nullptr)
    {
        error = "cannot create " + path.string() + ": " + std::strerror (errno);
        return false;
    }
    channelCount = channels;
    dataBytes = 0;
    unsizedBytes = 0;
    // For example, 48000 Hz stereo gives 192000 bytes per second, the interval between header
    // refreshes.
    bytesPerSecond = 2ull * channels * sampleRate;

    // Zero-initialised, so both size fields start at 0 until updateSizes fills them.
    std::array<std::uint8_t, headerBytes> header{};
    std::memcpy (header.data(), "RIFF", 4);
    std::memcpy (header.data() + 8, "WAVEfmt ", 8);
    put32 (header.data() + 16, 16);
    put16 (header.data() + 20, formatPcm);
    put16 (header.data() + 22, channels);
    put32 (header.data() + 24, sampleRate);
    put32 (header.data() + 28, sampleRate * 2u * channels);
    put16 (header.data() + 32, (std::uint16_t) (2u * channels));
    put16 (header.data() + 34, 16);
    std::memcpy (header.data() + 36, "data", 4);
    // Patching at once makes even an empty recording a valid file: RIFF size 36, data size 0.
    if (std::fwrite (header.data(), 1, header.size(), file) != header.size() || !updateSizes())
    {
        error = "cannot write " + path.string() + ": " + std::strerror (errno);
        close();
        return false;
    }
    return true;
}

bool WavWriter::write (std::span<const std::int16_t> samples)
{
    if (file == nullptr)
        return false;
    // A write that would pass the limit is refused whole, before any byte is written, so the file
    // never holds a partial write from it.
    if (dataBytes + samples.size_bytes() > maxDataBytes)
        return false;

    // 512 samples per block, converted to little-endian whatever the host order.
    std::array<std::uint8_t, 1024> block;
    std::size_t done = 0;
    while (done < samples.size())
    {
        const auto n = std::min (samples.size() - done, block.size() / 2);
        for (std::size_t i = 0; i < n; ++i)
            put16 (block.data() + 2 * i, (std::uint16_t) samples[done + i]);
        // On a short write the counters are not advanced, so they cover only blocks written in
        // full.
        if (std::fwrite (block.data(), 1, 2 * n, file) != 2 * n)
            return false;
        done += n;
        dataBytes += 2 * n;
        unsizedBytes += 2 * n;
    }
    // Header seeks happen about once per second of audio, not on every call. At 192000 bytes/s,
    // calls of 1920 bytes refresh it every 100th call.
    if (unsizedBytes < bytesPerSecond)
        return true;
    unsizedBytes = 0;
    return updateSizes();
}

bool WavWriter::updateSizes()
{
    std::array<std::uint8_t, 4> riffSize, dataSize;
    put32 (riffSize.data(), (std::uint32_t) (dataBytes + headerBytes - 8));
    put32 (dataSize.data(), (std::uint32_t) dataBytes);
    // Remembers the append position, rewrites the sizes at offsets 4 and 40, then returns so the
    // next write appends again.
    const auto end = std::ftell (file);
    const bool ok = std::fseek (file, 4, SEEK_SET) == 0 && std::fwrite (riffSize.data(), 1, 4, file) == 4 &&
                    std::fseek (file, 40, SEEK_SET) == 0 && std::fwrite (dataSize.data(), 1, 4, file) == 4 &&
                    std::fseek (file, end, SEEK_SET) == 0;
    return ok;
}

void WavWriter::close()
{
    if (file == nullptr)
        return;
    updateSizes();
    std::fclose (file);
    // A null handle makes a second close a no-op, makes isOpen false and makes write return false.
    file = nullptr;
}

} // namespace vel::usb
