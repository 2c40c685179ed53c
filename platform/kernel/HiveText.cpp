/*
 * Converts hive values to and from lines in the style of a regedit export, and provides the
 * quoting used for names and strings. formatValue chooses a text form through formatData, which
 * falls back to hex whenever the bytes are not a well-formed string, string list or number of the
 * right size. parseValue strips the name and '=' and dispatches on the data's prefix; the fallback
 * hex(N) form carries the type, so such values read back unchanged. quote and unquote are
 * inverses, escaping every wchar_t that is not printable. Continued hex lines must be joined by
 * the caller, and continuesOnNextLine tells when.
 */
#include "HiveText.h"

#include <TextConversion.h>

#include <cctype>
#include <cstdio>
#include <cstring>

namespace vel::kernel::hivetext
{

namespace
{
// String data is taken as raw wchar_t units of this size, so text data must fill a whole number of
// units.
constexpr std::size_t wideUnit = sizeof (wchar_t);
constexpr std::size_t hexLineWidth = 76; // regedit wraps binary data near 80 columns

std::uint32_t unitValue (wchar_t c)
{
    return static_cast<std::uint32_t> (c);
}

// Unicode scalar values: at most U+10FFFF and outside the surrogate range.
bool isScalarValue (std::uint32_t c)
{
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

bool isPrintable (std::uint32_t c)
{
    // Also rejects C0 controls, DEL and the C1 range 0x80-0x9F, so quote escapes these instead of
    // writing them raw.
    return c >= 0x20 && c != 0x7F && !(c >= 0x80 && c < 0xA0) && isScalarValue (c);
}

int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly 1..maxDigits hex digits and nothing else.
std::optional<std::uint64_t> parseHexNumber (std::string_view text, std::size_t maxDigits)
{
    // Empty text and more than maxDigits digits fail; the cap also keeps 16-digit qwords within
    // the 64-bit result. For example, "bb80" with maxDigits 8 gives 0xbb80.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text)
    {
        const int d = hexDigit (c);
        if (d < 0)
            return std::nullopt;
        value = (value << 4) | static_cast<std::uint64_t> (d);
    }
    return value;
}

bool isSpace (char c)
{
    // Only space and tab count as padding; other whitespace stays part of the text.
    return c == ' ' || c == '\t';
}

std::string_view trim (std::string_view s)
{
    while (!s.empty() && isSpace (s.front()))
        s.remove_prefix (1);
    while (!s.empty() && isSpace (s.back()))
        s.remove_suffix (1);
    return s;
}

// Lowercases the input but not prefix, so prefix must be written in lower case; "DWORD:" in the
// file then matches "dword:".
bool consumePrefix (std::string_view& s, std::string_view prefix)
{
    if (s.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower (static_cast<unsigned char> (s[i])) != prefix[i])
            return false;
    s.remove_prefix (prefix.size());
    return true;
}

std::string hexByte (std::uint8_t b)
{
    static constexpr char digits[] = "0123456789abcdef";
    // Always two lowercase digits, for example 0x0a gives "0a".
    return {digits[b >> 4], digits[b & 15]};
}

// line already holds the name and type prefix. A line ends only right after a comma, with a
// backslash and a newline, and the next line starts with two spaces. The last byte gets no comma,
// so the output never ends in a continuation.
std::string formatHexData (std::string line, const std::vector<std::uint8_t>& data)
{
    std::string out;
    for (std::size_t i = 0; i < data.size(); ++i)
    {
        line += hexByte (data[i]);
        if (i + 1 < data.size())
        {
            line += ',';
            if (line.size() >= hexLineWidth)
            {
                out += line + "\\\n";
                line = "  ";
            }
        }
    }
    return out + line;
}

// Empty text gives no bytes. Otherwise every comma-separated token, trimmed, must be one or two
// hex digits: " 0a, ff" gives {0x0a, 0xff}, while "0a,,ff" fails on the empty token.
std::optional<std::vector<std::uint8_t>> parseHexData (std::string_view text)
{
    std::vector<std::uint8_t> data;
    text = trim (text);
    if (text.empty())
        return data;
    if (text.back() == ',') // regedit's own exports never end so, but a hand edit might
        text.remove_suffix (1);
    while (true)
    {
        const auto comma = text.find (',');
        const auto token = trim (text.substr (0, comma));
        const auto value = parseHexNumber (token, 2);
        if (!value)
            return std::nullopt;
        data.push_back (static_cast<std::uint8_t> (*value));
        if (comma == std::string_view::npos)
            return data;
        text.remove_prefix (comma + 1);
    }
}

// The wchar_t units of string data that ends in its terminator, without it; nullopt when the data
// cannot be written as text and must stay hex.
std::optional<std::wstring> terminatedUnits (const std::vector<std::uint8_t>& data)
{
    // The data must fill whole units and end in a zero unit. With 2-byte units, 3 bytes, or a last
    // unit that is not zero, the value stays hex.
    if (data.empty() || data.size() % wideUnit != 0)
        return std::nullopt;
    std::wstring units (data.size() / wideUnit, L'\0');
    std::memcpy (units.data(), data.data(), data.size());
    if (units.back() != L'\0')
        return std::nullopt;
    units.pop_back();
    return units;
}

// After the final terminator is dropped, each string must still end in its own zero unit. Data
// "a\0b\0\0" splits into "a" and "b", while "a\0b\0" leaves b unterminated and stays hex. Data
// holding only one terminator is an empty list.
std::optional<std::vector<std::wstring>> splitMulti (const std::vector<std::uint8_t>& data)
{
    auto units = terminatedUnits (data);
    if (!units)
        return std::nullopt;
    std::vector<std::wstring> texts;
    if (units->empty())
        return texts;
    if (units->back() != L'\0')
        return std::nullopt;
    std::size_t start = 0;
    for (std::size_t i = 0; i < units->size(); ++i)
    {
        if ((*units)[i] == L'\0')
        {
            texts.push_back (units->substr (start, i - start));
            start = i + 1;
        }
    }
    return texts;
}

// The data part; hex is set when the caller still has to append the bytes.
std::string formatData (const HiveValue& value, bool& hex)
{
    hex = false;
    const auto& data = value.data;
    switch (value.type)
    {
        case REG_SZ:
        case REG_EXPAND_SZ:
            if (auto units = terminatedUnits (data))
                return (value.type == REG_EXPAND_SZ ? "expand:" : "") + quote (*units);
            break;
        case REG_MULTI_SZ:
            if (auto texts = splitMulti (data))
            {
                std::string out = "multi:";
                for (std::size_t i = 0; i < texts->size(); ++i)
                    out += (i > 0 ? "," : "") + quote ((*texts)[i]);
                return out;
            }
            break;
        case REG_DWORD:
            if (data.size() == 4)
            {
                std::uint32_t v = 0;
                // Bytes are read in the machine's byte order, the same order parseNumber writes
                // them in; 48000 gives "dword:0000bb80".
                std::memcpy (&v, data.data(), 4);
                char buffer[16];
                std::snprintf (buffer, sizeof (buffer), "dword:%08x", v);
                return buffer;
            }
            break;
        case REG_QWORD:
            if (data.size() == 8)
            {
                std::uint64_t v = 0;
                std::memcpy (&v, data.data(), 8);
                char buffer[32];
                std::snprintf (buffer, sizeof (buffer), "qword:%016llx", static_cast<unsigned long long> (v));
                return buffer;
            }
            break;
        case REG_BINARY:
            hex = true;
            return "hex:";
        default:
            break;
    }
    char buffer[24];
    // The type is written in hex, for example type 11 gives "hex(b):", which parseHexTyped reads
    // back.
    std::snprintf (buffer, sizeof (buffer), "hex(%x):", static_cast<unsigned> (value.type));
    hex = true;
    return buffer;
}

// '@' stands for the default value and yields an empty name, and so does a quoted "". s moves past
// a quoted name only when unquote succeeds.
std::optional<std::wstring> parseName (std::string_view& s)
{
    s = trim (s);
    if (s.empty())
        return std::nullopt;
    if (s.front() == '@')
    {
        s.remove_prefix (1);
        return std::wstring();
    }
    if (s.front() != '"')
        return std::nullopt;
    std::size_t pos = 0;
    auto name = unquote (s, pos);
    if (name)
        s.remove_prefix (pos);
    return name;
}

// Name and '=' consumed; s is left at the data.
std::optional<std::wstring> parseNameAndEquals (std::string_view& s)
{
    auto name = parseName (s);
    if (!name)
        return std::nullopt;
    s = trim (s);
    if (s.empty() || s.front() != '=')
        return std::nullopt;
    s.remove_prefix (1);
    s = trim (s);
    return name;
}

// Only spaces or tabs may follow the closing quote; anything else, such as a second string, fails
// the line.
std::optional<HiveValue> parseText (std::wstring name, std::string_view s, ULONG type)
{
    std::size_t pos = 0;
    if (s.empty() || s.front() != '"')
        return std::nullopt;
    auto text = unquote (s, pos);
    if (!text || !trim (s.substr (pos)).empty())
        return std::nullopt;
    return HiveValue::string (std::move (name), *text, type);
}

// Quoted strings separated by commas, with optional padding. Nothing after "multi:" gives an empty
// list, and a leading, doubled or trailing comma fails.
std::optional<HiveValue> parseMulti (std::wstring name, std::string_view s)
{
    std::vector<std::wstring> texts;
    s = trim (s);
    while (!s.empty())
    {
        if (!texts.empty())
        {
            if (s.front() != ',')
                return std::nullopt;
            s = trim (s.substr (1));
        }
        std::size_t pos = 0;
        if (s.empty() || s.front() != '"')
            return std::nullopt;
        auto text = unquote (s, pos);
        if (!text)
            return std::nullopt;
        texts.push_back (std::move (*text));
        s = trim (s.substr (pos));
    }
    return HiveValue::multiString (std::move (name), texts);
}

// s starts just after "hex". A plain ":" means REG_BINARY; "(N):" gives the type as 1 to 8 hex
// digits, so "hex(b):00" is type 11 with one zero byte.
std::optional<HiveValue> parseHexTyped (std::wstring name, std::string_view s)
{
    ULONG type = REG_BINARY;
    if (!s.empty() && s.front() == '(')
    {
        const auto close = s.find (')');
        if (close == std::string_view::npos)
            return std::nullopt;
        const auto number = parseHexNumber (trim (s.substr (1, close - 1)), 8);
        if (!number)
            return std::nullopt;
        type = static_cast<ULONG> (*number);
        s.remove_prefix (close + 1);
    }
    if (s.empty() || s.front() != ':')
        return std::nullopt;
    auto data = parseHexData (s.substr (1));
    if (!data)
        return std::nullopt;
    HiveValue value;
    value.name = std::move (name);
    value.type = type;
    value.data = std::move (*data);
    return value;
}

// Accepts 1 to twice sizeof(Number) hex digits, so dword:bb80 parses like dword:0000bb80. The
// number is stored in the machine's byte order, matching formatData.
template <typename Number> std::optional<HiveValue> parseNumber (std::wstring name, std::string_view s, ULONG type)
{
    const auto number = parseHexNumber (s, sizeof (Number) * 2);
    if (!number)
        return std::nullopt;
    const auto v = static_cast<Number> (*number);
    HiveValue value;
    value.name = std::move (name);
    value.type = type;
    value.data.resize (sizeof (Number));
    std::memcpy (value.data.data(), &v, sizeof (Number));
    return value;
}
} // namespace

std::string quote (std::wstring_view text)
{
    std::string out = "\"";
    for (wchar_t wc : text)
    {
        const auto c = unitValue (wc);
        switch (c)
        {
            case '\\':
                out += "\\\\";
                continue;
            case '"':
                out += "\\\"";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\r':
                out += "\\r";
                continue;
            case '\t':
                out += "\\t";
                continue;
            default:
                break;
        }
        if (isPrintable (c))
        {
            // Each unit is converted alone; this works because surrogate units are never printable
            // and are escaped instead.
            out += vel::platform::toUtf8 (std::wstring_view (&wc, 1));
            continue;
        }
        char buffer[16];
        if (c <= 0xFFFF)
            std::snprintf (buffer, sizeof (buffer), "\\u%04x", static_cast<unsigned> (c));
        else
            std::snprintf (buffer, sizeof (buffer), "\\U%08x", static_cast<unsigned> (c));
        out += buffer;
    }
    return out + "\"";
}

std::optional<std::wstring> unquote (std::string_view text, std::size_t& pos)
{
    if (pos >= text.size() || text[pos] != '"')
        return std::nullopt;
    std::wstring out;
    std::size_t i = pos + 1;
    while (i < text.size())
    {
        const char c = text[i];
        if (c == '"')
        {
            pos = i + 1;
            return out;
        }
        if (c != '\\')
        {
            // UTF-8 continuation bytes are never '"' or '\\', so a plain run ends at either.
            const auto end = text.find_first_of ("\"\\", i);
            // The run stops before the next quote or backslash. If neither follows, the run
            // reaches the end of text, and the string fails as unterminated after the run is
            // decoded.
            const auto run =
                vel::platform::fromUtf8Exactly (text.substr (i, end == std::string_view::npos ? end : end - i));
            if (!run)
                return std::nullopt;
            out += *run;
            if (end == std::string_view::npos)
                return std::nullopt;
            i = end;
            continue;
        }
        if (i + 1 >= text.size())
            return std::nullopt;
        const char e = text[i + 1];
        i += 2;
        switch (e)
        {
            case '\\':
                out += L'\\';
                continue;
            case '"':
                out += L'"';
                continue;
            case 'n':
                out += L'\n';
                continue;
            case 'r':
                out += L'\r';
                continue;
            case 't':
                out += L'\t';
                continue;
            case 'u':
            case 'U':
            {
                const std::size_t digits = e == 'u' ? 4 : 8;
                if (i + digits > text.size())
                    return std::nullopt;
                const auto number = parseHexNumber (text.substr (i, digits), digits);
                if (!number)
                    return std::nullopt;
                // The number is stored as one wchar_t unit as it stands, so escapes written by
                // quote, zeros and surrogates included, read back unit for unit.
                out += static_cast<wchar_t> (static_cast<std::uint32_t> (*number));
                i += digits;
                continue;
            }
            default:
                return std::nullopt;
        }
    }
    return std::nullopt;
}

// An empty name is written as @. Binary data may span several lines, each continued line ending in
// a backslash.
std::string formatValue (const HiveValue& value)
{
    bool hex = false;
    const auto data = formatData (value, hex);
    const auto line = (value.name.empty() ? std::string ("@") : quote (value.name)) + "=" + data;
    return hex ? formatHexData (line, value.data) : line;
}

// Needs both a trailing backslash and data that starts with hex, so "p"="c:\\" does not continue
// even though it ends in a backslash.
bool continuesOnNextLine (std::string_view line)
{
    line = trim (line);
    if (line.empty() || line.back() != '\\')
        return false;
    if (!parseNameAndEquals (line))
        return false;
    return consumePrefix (line, "hex");
}

// A quote right after '=' means REG_SZ. The other forms are told apart by a case-insensitive
// prefix, and each parser rejects any text left over.
std::optional<HiveValue> parseValue (std::string_view line)
{
    std::string_view s = line;
    auto name = parseNameAndEquals (s);
    if (!name)
        return std::nullopt;
    s = trim (s);
    if (!s.empty() && s.front() == '"')
        return parseText (std::move (*name), s, REG_SZ);
    if (consumePrefix (s, "expand:"))
        return parseText (std::move (*name), trim (s), REG_EXPAND_SZ);
    if (consumePrefix (s, "multi:"))
        return parseMulti (std::move (*name), s);
    if (consumePrefix (s, "dword:"))
        return parseNumber<std::uint32_t> (std::move (*name), trim (s), REG_DWORD);
    if (consumePrefix (s, "qword:"))
        return parseNumber<std::uint64_t> (std::move (*name), trim (s), REG_QWORD);
    if (consumePrefix (s, "hex"))
        return parseHexTyped (std::move (*name), s);
    return std::nullopt;
}

} // namespace vel::kernel::hivetext
