// Values of every type survive being written to the file and read back by another Hive object.
#include "Hive.h"
#include "TempHive.h"

#include <gtest/gtest.h>

#include <cstring>

namespace vel::kernel::test
{
namespace
{
// Round-trips hive values of each registry type through the file: a writer Hive stores a value, a
// second Hive reads it back and must see the same name, type and raw bytes, with no warnings.
// Cases include hard strings, such as an embedded zero, an unpaired surrogate and a wchar_t that
// is no code point, as well as raw data that breaks its type's shape and an unknown type number.
// Two further tests fix the text the file holds and which typed accessors of HiveValue convert.
const std::wstring serviceKey = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service";

// Builds a value with any type number and bytes, bypassing the typed factories so that data a
// factory would never produce can be stored.
HiveValue raw (std::wstring name, ULONG type, std::vector<std::uint8_t> data)
{
    HiveValue v;
    v.name = std::move (name);
    v.type = type;
    v.data = std::move (data);
    return v;
}

// Copies the 8 bytes in the host's byte order; the test compares raw bytes, so the order only has
// to survive the round trip.
HiveValue qword (std::uint64_t number)
{
    std::vector<std::uint8_t> data (8);
    std::memcpy (data.data(), &number, 8);
    return raw (L"big", REG_QWORD, data);
}

// Bytes follow i * 37 + 5, truncated to 8 bits: 5, 42, 79 for the first three, and 264 wraps to 8
// at i = 7.
std::vector<std::uint8_t> bytes (std::size_t count)
{
    std::vector<std::uint8_t> data (count);
    for (std::size_t i = 0; i < count; ++i)
        data[i] = static_cast<std::uint8_t> (i * 37 + 5);
    return data;
}

struct RoundTrip
{
    const char* label;
    HiveValue value;
};

class HiveValueRoundTrip : public ::testing::TestWithParam<RoundTrip>
{
};

TEST_P (HiveValueRoundTrip, ReadsBackWhatWasStored)
{
    TempHive temp;
    const auto& original = GetParam().value;
    {
        Hive writer (temp.file());
        ASSERT_TRUE (writer.createKey (serviceKey)) << writer.lastError();
        ASSERT_TRUE (writer.setValue (serviceKey, original)) << writer.lastError();
        // A second value forces the first one through a parse and a rewrite as well.
        ASSERT_TRUE (writer.setValue (serviceKey, HiveValue::dword (L"after", 1))) << writer.lastError();
    }
    Hive reader (temp.file());
    // The lookup uses the original name, including the empty default name and names holding quotes
    // and backslashes.
    const auto back = reader.getValue (serviceKey, original.name);
    ASSERT_TRUE (back.has_value()) << reader.lastError() << "\n" << temp.readFile();
    EXPECT_EQ (back->name, original.name);
    EXPECT_EQ (back->type, original.type);
    // Comparing raw bytes catches changes that text would hide, such as a dropped or added
    // trailing zero.
    EXPECT_EQ (back->data, original.data) << temp.readFile();
    // The streamed front() is evaluated only when the check fails, so it never reads from an empty
    // list.
    EXPECT_TRUE (reader.warnings().empty()) << reader.warnings().front();
}

// The last four cases store bytes that break their declared type's shape, such as a dword of only
// 3 bytes; they must still come back byte for byte, so the file has to keep such data exactly.
INSTANTIATE_TEST_SUITE_P (
    EveryType, HiveValueRoundTrip,
    ::testing::Values (
        RoundTrip{"dword", HiveValue::dword (L"rate", 48000)},
        RoundTrip{"dwordMax", HiveValue::dword (L"usbbuf", 0xFFFFFFFFu)},
        RoundTrip{"defaultValue", HiveValue::string (L"", L"the default")},
        RoundTrip{"plainString", HiveValue::string (L"FriendlyName", L"Vel Taro K1")},
        RoundTrip{"emptyString", HiveValue::string (L"empty", L"")},
        RoundTrip{"escapes", HiveValue::string (L"q\"uo\\te", L"a \"b\" c:\\d\n\r\t\x01\x7f")},
        RoundTrip{"nonAscii", HiveValue::string (L"Größe", L"Kopfhörer \u00e9\u4e2d\U0001F3A7")},
        RoundTrip{"embeddedZero", HiveValue::string (L"zero", std::wstring (L"a\0b", 3))},
        RoundTrip{"notACodePoint", HiveValue::string (L"odd", std::wstring (1, static_cast<wchar_t> (0xDC00)))},
        RoundTrip{"beyondUnicode", HiveValue::string (L"far", std::wstring (1, static_cast<wchar_t> (-1)))},
        RoundTrip{"expand", HiveValue::string (L"path", L"%SystemRoot%\\x", REG_EXPAND_SZ)},
        RoundTrip{"multi", HiveValue::multiString (L"HardwareID", {L"USB\\VID_1234&PID_0001", L"USB\\Class_01"})},
        RoundTrip{"multiEmptyList", HiveValue::multiString (L"none", {})},
        RoundTrip{"multiEmptyItem", HiveValue::multiString (L"gap", {L"a", L"", L"b"})},
        RoundTrip{"binary", raw (L"Bin", REG_BINARY, {0x01, 0x02, 0xFF})},
        RoundTrip{"binaryEmpty", raw (L"nothing", REG_BINARY, {})},
        RoundTrip{"binaryLong", raw (L"blob", REG_BINARY, bytes (1000))},
        RoundTrip{"qword", qword (0x0123456789ABCDEFull)}, RoundTrip{"none", raw (L"marker", REG_NONE, {0xAA})},
        RoundTrip{"unknownType", raw (L"custom", 0x12345, {1, 2, 3})},
        RoundTrip{"stringWithoutTerminator", raw (L"cut", REG_SZ, {'a', 0, 0, 0})},
        RoundTrip{"stringOddLength", raw (L"short", REG_SZ, {'a', 0, 0})},
        RoundTrip{"multiWithoutDoubleZero", raw (L"half", REG_MULTI_SZ, {'a', 0, 0, 0, 0, 0, 0, 0})},
        RoundTrip{"dwordWrongSize", raw (L"three", REG_DWORD, {1, 2, 3})}),
    [] (const auto& info) { return std::string (info.param.label); });

TEST (HiveFileText, ReadsLikeARegeditExport)
{
    TempHive temp;
    Hive hive (temp.file());
    ASSERT_TRUE (hive.createKey (serviceKey));
    ASSERT_TRUE (hive.setValue (serviceKey, HiveValue::dword (L"rate", 48000)));
    ASSERT_TRUE (hive.setValue (serviceKey, HiveValue::string (L"FriendlyName", L"Vel \"Taro\" K1")));
    ASSERT_TRUE (hive.setValue (serviceKey, raw (L"Bin", REG_BINARY, {1, 2, 0xFF})));
    ASSERT_TRUE (hive.setValue (serviceKey, HiveValue::string (L"", L"x")));

    const auto text = temp.readFile();
    // A dword is written as 8 lower-case hex digits (48000 is 0000bb80), quotes inside strings get
    // a backslash, binary data is comma-separated lower-case hex, and the default value's name is
    // written as @.
    EXPECT_NE (text.find ("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service]\n"
                          "\"rate\"=dword:0000bb80\n"
                          "\"FriendlyName\"=\"Vel \\\"Taro\\\" K1\"\n"
                          "\"Bin\"=hex:01,02,ff\n"
                          "@=\"x\"\n"),
               std::string::npos)
        << text;
    // Every parent is a section of its own, so keys without values persist too.
    EXPECT_NE (text.find ("[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet]\n"), std::string::npos) << text;
}

TEST (HiveValueAccess, ConvertsOnlyMatchingTypes)
{
    EXPECT_EQ (HiveValue::dword (L"a", 7).asDword(), 7u);
    // asString on a dword gives no value rather than converting the number.
    EXPECT_FALSE (HiveValue::dword (L"a", 7).asString());
    EXPECT_EQ (HiveValue::string (L"a", L"text").asString(), L"text");
    EXPECT_EQ (HiveValue::string (L"a", L"x", REG_EXPAND_SZ).asString(), L"x");
    EXPECT_FALSE (HiveValue::string (L"a", L"text").asDword());
    // A multi-string cannot be read as a single string.
    EXPECT_FALSE (HiveValue::multiString (L"a", {L"x"}).asString());
    // Each item ends with a zero and the list with one more: x, 0, y, z, 0, 0 makes 6 characters.
    EXPECT_EQ (HiveValue::multiString (L"a", {L"x", L"yz"}).data.size(), 6 * sizeof (wchar_t));
}

} // namespace
} // namespace vel::kernel::test
