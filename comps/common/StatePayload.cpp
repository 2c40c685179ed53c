/*
 * Writes payload fields lowest byte first into a growing byte vector and reads them back from a
 * span with a cursor. Each read gives nothing, and leaves the cursor where it was, when too few
 * bytes remain. packFloats and unpackFloats build on these for states that are a fixed row of
 * floats.
 */
#include "StatePayload.h"

#include <bit>
#include <cmath>

namespace vel::plugins
{

void PayloadWriter::putFloat (float value)
{
    const auto bits = std::bit_cast<std::uint32_t> (value);
    for (int shift = 0; shift < 32; shift += 8)
        payload.push_back (std::uint8_t (bits >> shift));
}

void PayloadWriter::putByte (std::uint8_t value)
{
    payload.push_back (value);
}

void PayloadWriter::putBytes (std::string_view bytes)
{
    payload.insert (payload.end(), bytes.begin(), bytes.end());
}

std::optional<float> PayloadReader::getFloat()
{
    // position only moves past bytes that exist, so the subtraction cannot underflow and gives the
    // bytes still unread.
    if (payload.size() - position < 4)
        return std::nullopt;
    const auto* p = payload.data() + position;
    position += 4;
    return std::bit_cast<float> (std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) |
                                 (std::uint32_t (p[3]) << 24));
}

std::optional<std::uint8_t> PayloadReader::getByte()
{
    if (position == payload.size())
        return std::nullopt;
    return payload[position++];
}

std::optional<std::string_view> PayloadReader::getBytes (std::size_t count)
{
    if (payload.size() - position < count)
        return std::nullopt;
    // The view points into the caller's span, so it stays valid only while that payload lives.
    const std::string_view bytes (reinterpret_cast<const char*> (payload.data() + position), count);
    position += count;
    return bytes;
}

std::vector<std::uint8_t> packFloats (std::span<const float> values)
{
    PayloadWriter writer;
    for (float value : values)
        writer.putFloat (value);
    return writer.bytes();
}

std::optional<std::vector<float>> unpackFloats (std::span<const std::uint8_t> payload, std::size_t count,
                                                bool (*isValid) (float))
{
    // Checking the size first means the loop below reads exactly count floats; a count of 0 with
    // an empty payload gives an empty vector.
    if (payload.size() != count * 4)
        return std::nullopt;

    PayloadReader reader (payload);
    std::vector<float> values;
    values.reserve (count);
    while (auto value = reader.getFloat())
    {
        if (!std::isfinite (*value) || !isValid (*value))
            return std::nullopt;
        values.push_back (*value);
    }
    return values;
}

} // namespace vel::plugins
