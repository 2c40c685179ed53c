/*
 * Frames a payload as a block of tag, version, payload length, payload and checksum, and checks
 * every field of a stored block before handing its payload back. wrap writes the fields in that
 * order and computes the CRC over all bytes written so far. unwrap reads them back in the same
 * order and returns the payload only when tag, version, length and CRC all agree. Integers are
 * stored lowest byte first through putU32 and getU32, so a block reads the same on any host.
 */
#include "StateBlock.h"

#include <algorithm>
#include <array>

namespace vel::plugins
{

namespace
{
// tag, version, payload length, then the payload, then the CRC of everything before it.
constexpr std::size_t headerBytes = 4 + 4 + 4;
constexpr std::size_t trailerBytes = 4;

void putU32 (std::vector<std::uint8_t>& out, std::uint32_t v)
{
    // Lowest byte first: 0x01020304 goes out as 04 03 02 01, the order getU32 puts back together.
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back (static_cast<std::uint8_t> (v >> shift));
}

std::uint32_t getU32 (const std::uint8_t* p)
{
    return std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) |
           (std::uint32_t (p[3]) << 24);
}

constexpr std::array<std::uint32_t, 256> makeCrcTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i)
    {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) != 0 ? 0xedb88320u ^ (c >> 1) : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr auto crcTable = makeCrcTable();
} // namespace

StateBlock::StateBlock (const char (&t)[5], std::uint32_t v) : version (v)
{
    std::copy (t, t + 4, tag);
}

std::uint32_t StateBlock::crc32 (std::span<const std::uint8_t> data)
{
    // Starting from all ones and inverting at the end makes leading zero bytes change the result;
    // an empty span gives 0.
    std::uint32_t c = 0xffffffffu;
    for (auto b : data)
        c = crcTable[(c ^ b) & 0xffu] ^ (c >> 8);
    return c ^ 0xffffffffu;
}

std::vector<std::uint8_t> StateBlock::wrap (std::span<const std::uint8_t> payload) const
{
    std::vector<std::uint8_t> out;
    out.reserve (headerBytes + payload.size() + trailerBytes);
    out.insert (out.end(), tag, tag + 4);
    putU32 (out, version);
    putU32 (out, static_cast<std::uint32_t> (payload.size()));
    out.insert (out.end(), payload.begin(), payload.end());
    // At this point out holds the header and the payload, so the CRC covers both, the same span
    // unwrap checks.
    putU32 (out, crc32 (out));
    return out;
}

std::optional<std::vector<std::uint8_t>> StateBlock::unwrap (std::span<const std::uint8_t> data) const
{
    if (data.size() < headerBytes + trailerBytes)
        return std::nullopt;
    if (!std::equal (tag, tag + 4, data.data()) || getU32 (data.data() + 4) != version)
        return std::nullopt;

    const auto length = getU32 (data.data() + 8);
    // An exact size is required, so a short block or trailing bytes are refused; length is widened
    // to size_t before the sum.
    if (data.size() != headerBytes + std::size_t (length) + trailerBytes)
        return std::nullopt;

    const auto body = data.first (headerBytes + length);
    if (crc32 (body) != getU32 (data.data() + body.size()))
        return std::nullopt;

    return std::vector<std::uint8_t> (body.begin() + headerBytes, body.end());
}

} // namespace vel::plugins
