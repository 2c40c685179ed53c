// How velctl shows the driver's replies: aligned text for people, one JSON object for scripts.
// Each function reads a reply record by its fixed layout and returns the text, newline included.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vel::velctl
{

std::string formatStatus (const std::uint8_t* reply, bool json); // GET_STATUS, 32 bytes
std::string formatMixer (const std::uint8_t* reply, bool json);  // GET_MIXER, 56 bytes
std::string formatTable (const std::uint8_t* reply, bool json);  // GET_TABLE, 44 bytes
std::string formatQuery (const std::uint8_t* reply, bool json);  // SET_USB_QUERY, 4 bytes
std::string formatPipes (const std::uint8_t* reply, bool json);  // USB_PIPES_PRESENT, 4 bytes
std::string formatRoute (const std::uint8_t* reply, bool json);  // ROUTE_GET, 1296 bytes
std::string formatSetting (std::string_view name, std::uint32_t value, bool json);

} // namespace vel::velctl
