/*
 * Converts between float samples and the sample types an ASIO driver names. The constructor maps
 * an ASIOSampleType to an encoding, a byte stride, a count of significant bits and a byte order.
 * toFloat and fromFloat then walk a buffer stride bytes at a time, using raw bit patterns for
 * floating types and scaled, sign-extended integers for the rest, with a fast path for
 * little-endian 16-bit. Unhandled types read as silence and are written as zeros.
 */
#include "AsioSampleConversion.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vel::engine
{

namespace
{
// Builds the word low byte first; for big-endian it takes bytes from the end, so {0x12,0x34,0x56}
// with size 3 gives 0x123456.
std::uint64_t readWord (const unsigned char* bytes, int size, bool bigEndian) noexcept
{
    std::uint64_t word = 0;
    for (int i = 0; i < size; ++i)
        word |= (std::uint64_t) bytes[bigEndian ? size - 1 - i : i] << (8 * i);
    return word;
}

void writeWord (unsigned char* bytes, int size, bool bigEndian, std::uint64_t word) noexcept
{
    // Only the low size bytes of word are stored; anything above them is dropped.
    for (int i = 0; i < size; ++i)
        bytes[bigEndian ? size - 1 - i : i] = (unsigned char) (word >> (8 * i));
}

// The low `bits` bits of word as a signed number; whatever a driver left above them is ignored.
std::int64_t signExtend (std::uint64_t word, int bits) noexcept
{
    // 64 bits gets a full mask separately, since shifting 1ull by 64 is undefined.
    const std::uint64_t mask = bits >= 64 ? ~0ull : (1ull << bits) - 1;
    const std::uint64_t value = word & mask;
    const std::uint64_t signBit = 1ull << (bits - 1);
    // Flipping the sign bit and subtracting it sign-extends: with 24 bits, 0xFFFFFF becomes
    // 0x7FFFFF (8388607), minus 8388608 gives -1.
    return (std::int64_t) (value ^ signBit) - (std::int64_t) signBit;
}

std::int64_t quantise (float sample, int bits) noexcept
{
    const double scale = std::ldexp (1.0, bits - 1);
    const double top = scale - 1.0;
    if (!(sample == sample)) // NaN leaves as silence rather than as an undefined conversion
        return 0;
    // With 16 bits the scale is 32768 and top is 32767, so 0.5 gives 16384, 1.0 gives 32768
    // clamped to 32767, and -1.0 stays -32768.
    const double scaled = std::nearbyint ((double) sample * scale);
    return (std::int64_t) (scaled > top ? top : scaled < -scale ? -scale : scaled);
}
} // namespace

AsioSampleFormat::AsioSampleFormat (ASIOSampleType type) noexcept
{
    auto set = [this] (Encoding e, int bytes, int significantBits, bool msb)
    {
        encoding = e;
        stride = bytes;
        bits = significantBits;
        bigEndian = msb;
    };

    switch (type)
    {
        case ASIOSTInt16MSB:
            set (Encoding::integer, 2, 16, true);
            break;
        case ASIOSTInt24MSB:
            set (Encoding::integer, 3, 24, true);
            break;
        case ASIOSTInt32MSB:
            set (Encoding::integer, 4, 32, true);
            break;
        case ASIOSTFloat32MSB:
            set (Encoding::floating, 4, 32, true);
            break;
        case ASIOSTFloat64MSB:
            set (Encoding::floating, 8, 64, true);
            break;
        // A 4-byte container with 16 significant bits; signExtend ignores the upper bits when
        // reading.
        case ASIOSTInt32MSB16:
            set (Encoding::integer, 4, 16, true);
            break;
        case ASIOSTInt32MSB18:
            set (Encoding::integer, 4, 18, true);
            break;
        case ASIOSTInt32MSB20:
            set (Encoding::integer, 4, 20, true);
            break;
        case ASIOSTInt32MSB24:
            set (Encoding::integer, 4, 24, true);
            break;
        case ASIOSTInt16LSB:
            set (Encoding::integer, 2, 16, false);
            break;
        case ASIOSTInt24LSB:
            set (Encoding::integer, 3, 24, false);
            break;
        case ASIOSTInt32LSB:
            set (Encoding::integer, 4, 32, false);
            break;
        case ASIOSTFloat32LSB:
            set (Encoding::floating, 4, 32, false);
            break;
        case ASIOSTFloat64LSB:
            set (Encoding::floating, 8, 64, false);
            break;
        case ASIOSTInt32LSB16:
            set (Encoding::integer, 4, 16, false);
            break;
        case ASIOSTInt32LSB18:
            set (Encoding::integer, 4, 18, false);
            break;
        case ASIOSTInt32LSB20:
            set (Encoding::integer, 4, 20, false);
            break;
        case ASIOSTInt32LSB24:
            set (Encoding::integer, 4, 24, false);
            break;
        // One bit or one byte per sample: nothing we can play, but the buffer size is known.
        case ASIOSTDSDInt8LSB1:
        case ASIOSTDSDInt8MSB1:
        case ASIOSTDSDInt8NER8:
            set (Encoding::unhandled, 1, 8, false);
            break;
        default:
            // Stride 0 makes clear write nothing for types this code does not know.
            set (Encoding::unhandled, 0, 0, false);
            break;
    }
}

void AsioSampleFormat::toFloat (const void* source, float* destination, int numSamples) const noexcept
{
    const auto* bytes = static_cast<const unsigned char*> (source);

    if (encoding == Encoding::unhandled || source == nullptr)
    {
        // destination must hold numSamples floats even when source is null.
        std::memset (destination, 0, sizeof (float) * (std::size_t) numSamples);
        return;
    }

    if (encoding == Encoding::floating)
    {
        for (int i = 0; i < numSamples; ++i, bytes += stride)
        {
            const auto word = readWord (bytes, stride, bigEndian);
            // 4-byte words are bit-cast to float; 8-byte words are bit-cast to double and narrowed
            // to float.
            destination[i] =
                stride == 4 ? std::bit_cast<float> ((std::uint32_t) word) : (float) std::bit_cast<double> (word);
        }
        return;
    }

    // The scale is 2^(1-bits): with 24 bits, -8388608 maps to -1.0 and 8388607 to just under 1.0.
    const double scale = std::ldexp (1.0, 1 - bits);

    // The headset's own layout gets a plain loop.
    if (stride == 2 && !bigEndian)
    {
        for (int i = 0; i < numSamples; ++i, bytes += 2)
            destination[i] = (float) (scale * (std::int16_t) (bytes[0] | (bytes[1] << 8)));
        return;
    }

    for (int i = 0; i < numSamples; ++i, bytes += stride)
        destination[i] = (float) (scale * (double) signExtend (readWord (bytes, stride, bigEndian), bits));
}

void AsioSampleFormat::fromFloat (const float* source, void* destination, int numSamples) const noexcept
{
    auto* bytes = static_cast<unsigned char*> (destination);

    // A null destination is a silent no-op, while toFloat still zeroes its destination for a null
    // source.
    if (destination == nullptr)
        return;

    if (encoding == Encoding::unhandled)
    {
        // DSD types have stride 1, so their buffers are zeroed byte by byte.
        clear (destination, numSamples);
        return;
    }

    if (encoding == Encoding::floating)
    {
        for (int i = 0; i < numSamples; ++i, bytes += stride)
            writeWord (bytes, stride, bigEndian,
                       stride == 4 ? (std::uint64_t) std::bit_cast<std::uint32_t> (source[i])
                                   : std::bit_cast<std::uint64_t> ((double) source[i]));
        return;
    }

    if (stride == 2 && !bigEndian)
    {
        for (int i = 0; i < numSamples; ++i, bytes += 2)
        {
            // Casting to uint16 keeps the two's-complement pattern, so -1 is written as 0xFF 0xFF.
            const auto value = (std::uint16_t) quantise (source[i], 16);
            bytes[0] = (unsigned char) value;
            bytes[1] = (unsigned char) (value >> 8);
        }
        return;
    }

    // Written sign-extended over the whole container, as drivers expect to read it.
    for (int i = 0; i < numSamples; ++i, bytes += stride)
        writeWord (bytes, stride, bigEndian, (std::uint64_t) quantise (source[i], bits));
}

void AsioSampleFormat::clear (void* destination, int numSamples) const noexcept
{
    // Nothing is written for a null destination or a stride-0 type.
    if (destination != nullptr && stride > 0)
        std::memset (destination, 0, (std::size_t) stride * (std::size_t) numSamples);
}

} // namespace vel::engine
