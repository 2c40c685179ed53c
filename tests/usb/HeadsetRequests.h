// Short ways to put a control transfer to a headset in the tests.
#pragma once

#include "VirtualHeadset.h"

#include <algorithm>
#include <cstdint>
#include <ostream>
#include <vector>

namespace vel::usb
{

// Readable failure messages instead of gtest's byte dumps.
inline void PrintTo (ControlStatus status, std::ostream* os)
{
    *os << toString (status);
}

inline void PrintTo (const ControlResult& result, std::ostream* os)
{
    *os << toString (result.status) << ", " << result.bytesTransferred << " bytes";
}

} // namespace vel::usb

namespace vel::usb::test
{

struct InReply
{
    ControlResult result;
    std::vector<std::uint8_t> bytes; // the first result.bytesTransferred bytes of the buffer
};

inline InReply requestIn (VirtualHeadset& headset, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                          std::uint16_t index, std::uint16_t length)
{
    // Filled with a marker so that a reply that claims more than it wrote shows up.
    std::vector<std::uint8_t> buffer (length, 0xEE);
    const auto result = headset.control ({type, request, value, index, length}, buffer);
    buffer.resize (std::min (result.bytesTransferred, buffer.size()));
    return {result, buffer};
}

inline ControlResult requestOut (VirtualHeadset& headset, std::uint8_t type, std::uint8_t request, std::uint16_t value,
                                 std::uint16_t index, std::vector<std::uint8_t> bytes = {})
{
    return headset.control ({type, request, value, index, static_cast<std::uint16_t> (bytes.size())}, bytes);
}

inline std::vector<std::uint8_t> rateBytes (std::uint32_t rate)
{
    return {std::uint8_t (rate & 0xFF), std::uint8_t ((rate >> 8) & 0xFF), std::uint8_t ((rate >> 16) & 0xFF)};
}

inline std::vector<std::uint8_t> volumeBytes (std::int16_t volume)
{
    const auto u = static_cast<std::uint16_t> (volume);
    return {std::uint8_t (u & 0xFF), std::uint8_t (u >> 8)};
}

// Standard set-up the driver performs: configuration 1, both streams at alternate 1.
inline void configure (VirtualHeadset& headset, bool openStreams = true)
{
    requestOut (headset, 0x00, 0x09, 1, 0);
    if (openStreams)
    {
        requestOut (headset, 0x01, 0x0B, 1, 1);
        requestOut (headset, 0x01, 0x0B, 1, 2);
    }
}

} // namespace vel::usb::test
