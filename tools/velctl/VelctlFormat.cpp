/*
 * Turns reply records from the driver into printable text, each formatter reading fixed offsets
 * through readU32. In JSON mode each formatter passes name and value pairs to jsonObject. For
 * people, status, mixer and query use aligned columns, while table, pipes, route and setting build
 * their lines directly.
 */
#include "VelctlFormat.h"

#include <vel/channel/Channel.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

namespace vel::velctl
{

using namespace vel::channel;

namespace
{
// The routing matrix's rows are destination channels, its columns source channels.
constexpr int routeRows = (int) routeSide;

using Field = std::pair<std::string, std::string>; // name, value text

std::string hex4 (std::uint32_t value)
{
    // '%04X' pads to at least four hex digits but prints wider values in full, which the 16-byte
    // buffer still holds.
    char text[16];
    std::snprintf (text, sizeof (text), "0x%04X", value);
    return text;
}

// Names are quoted without escaping and values are copied as they are, so values must already be
// valid JSON text, such as a number or '[1, 2]'.
std::string jsonObject (const std::vector<Field>& fields)
{
    std::string text = "{";
    for (std::size_t i = 0; i < fields.size(); ++i)
        text += (i == 0 ? "\"" : ", \"") + fields[i].first + "\": " + fields[i].second;
    return text + "}\n";
}

// Each value starts two spaces past the longest name: with 'idVendor' (8) and 'rate' (4), 'rate'
// is followed by six spaces.
std::string aligned (const std::vector<Field>& fields)
{
    std::size_t width = 0;
    for (const auto& field : fields)
        width = std::max (width, field.first.size());

    std::string text;
    for (const auto& field : fields)
        text += field.first + std::string (width - field.first.size() + 2, ' ') + field.second + "\n";
    return text;
}

std::string signedText (std::uint32_t value)
{
    // The cast reads the bits as two's complement, so 0xFFFFFFFF prints as -1.
    return std::to_string ((std::int32_t) value);
}

std::string linkStateName (std::uint32_t state)
{
    switch (state)
    {
        case linkNone:
            return "none";
        case linkAttached:
            return "attached";
        case linkStarted:
            return "started";
        default:
            return "unknown";
    }
}

std::string routeLabel (char side, int index)
{
    // Splits a flat channel index into group and channel: with routeChannels 2, index 5 gives
    // 's2.1'.
    return std::string (1, side) + std::to_string (index / (int) routeChannels) + "." +
           std::to_string (index % (int) routeChannels);
}
} // namespace

std::string formatStatus (const std::uint8_t* reply, bool json)
{
    const std::uint32_t vendor = readU32 (reply, status::idVendor);
    const std::uint32_t product = readU32 (reply, status::idProduct);
    const std::uint32_t link = readU32 (reply, status::link);

    // JSON carries the raw numbers; the text form adds hex ids, units and the link state's name.
    if (json)
        return jsonObject ({
            {"idVendor", std::to_string (vendor)},
            {"idProduct", std::to_string (product)},
            {"rate", std::to_string (readU32 (reply, status::rate))},
            {"usbbuf", std::to_string (readU32 (reply, status::usbbuf))},
            {"asiobuf", std::to_string (readU32 (reply, status::asiobuf))},
            {"release", std::to_string (readU32 (reply, status::release))},
            {"link", std::to_string (link)},
        });

    return aligned ({
        {"idVendor", hex4 (vendor)},
        {"idProduct", hex4 (product)},
        {"rate", std::to_string (readU32 (reply, status::rate)) + " Hz"},
        {"usbbuf", std::to_string (readU32 (reply, status::usbbuf))},
        {"asiobuf", std::to_string (readU32 (reply, status::asiobuf)) + " frames"},
        {"release", std::to_string (readU32 (reply, status::release))},
        {"link", std::to_string (link) + " (" + linkStateName (link) + ")"},
    });
}

std::string formatMixer (const std::uint8_t* reply, bool json)
{
    std::vector<Field> fields;
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        fields.emplace_back (mixerSlotNames[slot], std::to_string (readU32 (reply, mixerSlotOffset (slot))));

    return json ? jsonObject (fields) : aligned (fields);
}

std::string formatTable (const std::uint8_t* reply, bool json)
{
    std::string list;
    for (int i = 0; i < tableValueCount; ++i)
        list += (i == 0 ? "" : json ? ", " : " ") + signedText (readU32 (reply, (std::uint32_t) i * 4));

    return json ? jsonObject ({{"table", "[" + list + "]"}}) : list + "\n";
}

std::string formatQuery (const std::uint8_t* reply, bool json)
{
    const std::uint32_t value = readU32 (reply, 0);

    std::string bytes;
    std::string byteList;
    for (int i = 0; i < 4; ++i)
    {
        char text[8];
        // Each byte is printed as two hex digits separated by spaces; the same bytes in decimal go
        // into the JSON list.
        std::snprintf (text, sizeof (text), "%s%02X", i == 0 ? "" : " ", reply[i]);
        bytes += text;
        byteList += (i == 0 ? "" : ", ") + std::to_string (reply[i]);
    }

    if (json)
        return jsonObject ({{"bytes", "[" + byteList + "]"}, {"value", std::to_string (value)}});

    char hex[16];
    std::snprintf (hex, sizeof (hex), "0x%08X", value);
    return aligned ({{"bytes", bytes}, {"value", std::string (hex) + " (" + std::to_string (value) + ")"}});
}

std::string formatPipes (const std::uint8_t* reply, bool json)
{
    // Any nonzero word counts as present.
    const std::string present = readU32 (reply, 0) != 0 ? "1" : "0";
    return json ? jsonObject ({{"pipes", present}}) : present + "\n";
}

std::string formatRoute (const std::uint8_t* reply, bool json)
{
    // Row-major: the entry at row r, column c is the 32-bit word at (r * routeRows + c) * 4.
    auto entry = [reply] (int row, int column)
    { return (std::int32_t) readU32 (reply, (std::uint32_t) (row * routeRows + column) * 4); };

    if (json)
    {
        std::string rows;
        for (int row = 0; row < routeRows; ++row)
        {
            rows += row == 0 ? "[" : ", [";
            for (int column = 0; column < routeRows; ++column)
                rows += (column == 0 ? "" : ", ") + std::to_string (entry (row, column));
            rows += "]";
        }
        return jsonObject ({{"route", "[" + rows + "]"}});
    }

    // Column width fits the widest nonzero value and is at least four; zeros print as '.' and so
    // never widen it.
    std::size_t width = 4; // "s0.0"
    int nonzero = 0;
    for (int row = 0; row < routeRows; ++row)
        for (int column = 0; column < routeRows; ++column)
            if (entry (row, column) != 0)
            {
                width = std::max (width, std::to_string (entry (row, column)).size());
                ++nonzero;
            }

    // Right-aligns text in width + 1 characters, leaving at least one space between columns when
    // the text fits the width.
    auto cell = [width] (const std::string& text) { return std::string (width + 1 - text.size(), ' ') + text; };

    // The four spaces stand in the header row where the row labels go below.
    std::string text = "rows: destination.channel, columns: source.channel, '.' = 0\n    ";
    for (int column = 0; column < routeRows; ++column)
        text += cell (routeLabel ('s', column));
    text += "\n";

    for (int row = 0; row < routeRows; ++row)
    {
        text += routeLabel ('d', row);
        for (int column = 0; column < routeRows; ++column)
        {
            const auto value = entry (row, column);
            text += cell (value == 0 ? "." : std::to_string (value));
        }
        text += "\n";
    }

    return text + std::to_string (nonzero) + " nonzero entries\n";
}

std::string formatSetting (std::string_view name, std::uint32_t value, bool json)
{
    if (json)
        return jsonObject ({{std::string (name), std::to_string (value)}});

    return std::string (name) + " = " + std::to_string (value) + "\n";
}

} // namespace vel::velctl
