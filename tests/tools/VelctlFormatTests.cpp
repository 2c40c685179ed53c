/*
 * Checks velctl's formatters, which turn raw reply bytes into either aligned text for people or
 * one JSON object, each ending in a newline. statusRecord fills a status record with known values,
 * including a reserved word that must never be shown. The tests pin which keys appear and in what
 * order, how values are read (unsigned, signed or little-endian), and how route columns line up.
 */
#include "VelctlFormat.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <array>
#include <sstream>
#include <vector>

using namespace vel::velctl;
using namespace vel::channel;

namespace
{

// Splits on '\n'; a final newline does not add an empty last line, so the counts below are exact.
std::vector<std::string> lines (const std::string& text)
{
    std::vector<std::string> result;
    std::istringstream in (text);
    for (std::string line; std::getline (in, line);)
        result.push_back (line);
    return result;
}

std::array<std::uint8_t, 128> statusRecord()
{
    std::array<std::uint8_t, 128> record{};
    writeU32 (record.data(), status::idVendor, 0x20B1);
    writeU32 (record.data(), status::idProduct, 0x30D1);
    // A recognisable reserved value lets the tests check that formatStatus never prints it.
    writeU32 (record.data(), status::reserved, 0xDEAD);
    writeU32 (record.data(), status::rate, 96000);
    writeU32 (record.data(), status::usbbuf, 7);
    writeU32 (record.data(), status::asiobuf, 256);
    writeU32 (record.data(), status::release, 1);
    writeU32 (record.data(), status::link, 2);
    return record;
}

} // namespace

TEST (VelctlFormat, StatusAsJsonHasExactlyTheSevenKeysAsNumbers)
{
    const auto record = statusRecord();
    // Ids come out in decimal in JSON (0x20B1 is 8369, 0x30D1 is 12497), and reserved is left out,
    // which leaves seven keys.
    EXPECT_EQ (formatStatus (record.data(), true),
               "{\"idVendor\": 8369, \"idProduct\": 12497, \"rate\": 96000, \"usbbuf\": 7, \"asiobuf\": 256, "
               "\"release\": 1, \"link\": 2}\n");
}

TEST (VelctlFormat, StatusForPeopleShowsIdsInHexAndNamesTheLinkState)
{
    const auto record = statusRecord();
    const auto text = lines (formatStatus (record.data(), false));
    ASSERT_EQ (text.size(), 7u);
    EXPECT_EQ (text[0], "idVendor   0x20B1");
    EXPECT_EQ (text[1], "idProduct  0x30D1");
    EXPECT_EQ (text[2], "rate       96000 Hz");
    EXPECT_EQ (text[6], "link       2 (started)");
    EXPECT_EQ (formatStatus (record.data(), false).find ("DEAD"), std::string::npos);
}

TEST (VelctlFormat, MixerNamesEverySlotInWireOrder)
{
    std::array<std::uint8_t, 128> record{};
    // Slot k holds 1000 + k. Searching each field from where the previous one was found proves the
    // slots come out in wire order.
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        writeU32 (record.data(), (std::uint32_t) slot * 4, 1000u + (std::uint32_t) slot);

    const auto json = formatMixer (record.data(), true);
    std::size_t position = 0;
    for (int slot = 0; slot < mixerSlotCount; ++slot)
    {
        const auto field = "\"" + std::string (mixerSlotNames[slot]) + "\": " + std::to_string (1000 + slot);
        const auto found = json.find (field, position);
        ASSERT_NE (found, std::string::npos) << field;
        position = found;
    }

    const auto text = lines (formatMixer (record.data(), false));
    ASSERT_EQ (text.size(), (std::size_t) mixerSlotCount);
    EXPECT_EQ (text[2].substr (0, 9), "play12vol");
    EXPECT_TRUE (text[2].ends_with (" 1002"));
}

TEST (VelctlFormat, TableValuesAreSigned)
{
    std::array<std::uint8_t, 128> record{};
    for (int i = 0; i < tableValueCount; ++i)
        writeU32 (record.data(), (std::uint32_t) i * 4, (std::uint32_t) (i - 5));
    // The table covers words 0 to 10, offsets 0 to 40, so the word at 44 must be left out.
    writeU32 (record.data(), 44, 777); // past the table: not shown

    EXPECT_EQ (formatTable (record.data(), false), "-5 -4 -3 -2 -1 0 1 2 3 4 5\n");
    EXPECT_EQ (formatTable (record.data(), true), "{\"table\": [-5, -4, -3, -2, -1, 0, 1, 2, 3, 4, 5]}\n");
}

TEST (VelctlFormat, QueryShowsTheFourBytesAndTheirLittleEndianValue)
{
    // Only the first four bytes count. 12 01 10 02, read little-endian, is 0x02100112, which is
    // 34603282; the trailing FF bytes must not show.
    const std::uint8_t reply[8] = {0x12, 0x01, 0x10, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    const auto text = lines (formatQuery (reply, false));
    ASSERT_EQ (text.size(), 2u);
    EXPECT_EQ (text[0], "bytes  12 01 10 02");
    EXPECT_EQ (text[1], "value  0x02100112 (34603282)");
    EXPECT_EQ (formatQuery (reply, true), "{\"bytes\": [18, 1, 16, 2], \"value\": 34603282}\n");
}

TEST (VelctlFormat, PipesIsOneOrZero)
{
    const std::uint8_t present[4] = {1, 0, 0, 0};
    const std::uint8_t absent[4] = {};
    EXPECT_EQ (formatPipes (present, false), "1\n");
    EXPECT_EQ (formatPipes (absent, false), "0\n");
    EXPECT_EQ (formatPipes (present, true), "{\"pipes\": 1}\n");
}

TEST (VelctlFormat, RouteMarksNonzeroEntriesAtTheirRowAndColumn)
{
    std::vector<std::uint8_t> matrix (routingMatrixBytes, 0);
    auto set = [&] (int row, int column, std::int32_t value)
    { writeU32 (matrix.data(), (std::uint32_t) (row * 18 + column) * 4, (std::uint32_t) value); };
    set (0, 0, 1);
    set (7, 13, 32768); // destination 1 channel 1, source 2 channel 1
    set (17, 17, -1);

    const auto text = lines (formatRoute (matrix.data(), false));
    // The expected text is a first line, the header, 18 rows and the count line, 21 lines in all.
    ASSERT_EQ (text.size(), 1u + 1u + 18u + 1u);
    EXPECT_EQ (text.back(), "3 nonzero entries");

    // Columns are as wide as the widest value, so every row lines up under the header.
    const auto& header = text[1];
    for (int row = 0; row < 18; ++row)
        EXPECT_EQ (text[2 + row].size(), header.size()) << row;

    const auto& row7 = text[2 + 7];
    EXPECT_EQ (row7.substr (0, 4), "d1.1");
    const auto column = header.find ("s2.1");
    ASSERT_NE (column, std::string::npos);
    // The five-digit value begins one column before "s2.1", so it ends under the label's last
    // character, right-aligned to it.
    EXPECT_EQ (row7.substr (column - 1, 5), "32768");
    EXPECT_EQ (text[2 + 17].substr (text[2 + 17].size() - 2), "-1");

    const auto json = formatRoute (matrix.data(), true);
    // rfind from position 0 works as a starts-with check: the JSON must open with row 0, whose
    // first entry is 1.
    EXPECT_EQ (json.rfind ("{\"route\": [[1, 0, ", 0), 0u);
    EXPECT_NE (json.find (", -1]]}"), std::string::npos);
}

TEST (VelctlFormat, SettingReportsNameAndValue)
{
    // One setting becomes "name = value" for people and a one-key object in JSON.
    EXPECT_EQ (formatSetting ("rate", 44100, false), "rate = 44100\n");
    EXPECT_EQ (formatSetting ("rate", 44100, true), "{\"rate\": 44100}\n");
}
