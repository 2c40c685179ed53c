// The framing every plug-in of ours puts around its saved state: a four-character tag naming the
// plug-in, a format version, the payload and a checksum. Hosts hand back whatever they stored,
// including blocks from older versions, other plug-ins or damaged settings; a block that fails any
// check is refused as a whole so that a bad block can never half-apply.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vel::plugins
{

class StateBlock
{
public:
    // Four ASCII characters, e.g. "VTMP".
    StateBlock (const char (&tag)[5], std::uint32_t version);

    std::vector<std::uint8_t> wrap (std::span<const std::uint8_t> payload) const;

    // The payload when data is a whole, undamaged block of this tag and version; nothing otherwise.
    std::optional<std::vector<std::uint8_t>> unwrap (std::span<const std::uint8_t> data) const;

    static std::uint32_t crc32 (std::span<const std::uint8_t> data);

private:
    std::uint8_t tag[4];
    std::uint32_t version;
};

} // namespace vel::plugins
