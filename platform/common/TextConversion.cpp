/*
 * Converts between wide strings and UTF-8, and maps letter case over fixed code-point ranges,
 * using neither locale nor library converters. Encoding passes each wchar_t through appendUtf8;
 * decoding passes each position through decodeOne, which yields either a whole validated scalar
 * value with its byte length or 0. The two decoders differ only in what they do on 0. Case mapping
 * is one wchar_t to one wchar_t, so foldCase and equalIgnoringCase never change a length.
 */
#include "TextConversion.h"

#include <algorithm>
#include <cstdint>

namespace vel::platform
{

namespace
{
constexpr std::uint32_t replacementCharacter = 0xFFFD;

bool isScalarValue (std::uint32_t c)
{
    // A scalar value is at most U+10FFFF and outside the surrogate block D800–DFFF.
    return c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
}

void appendUtf8 (std::string& out, std::uint32_t c)
{
    if (!isScalarValue (c))
        c = replacementCharacter;
    // The byte count follows the value: U+00E9 falls in the two-byte case and becomes
    // 0xC0|(0xE9>>6)=C3, then 0x80|(0xE9&0x3F)=A9.
    if (c < 0x80)
    {
        out += static_cast<char> (c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char> (0xC0 | (c >> 6));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char> (0xE0 | (c >> 12));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
    else
    {
        // c is at most 0x10FFFF here, so c>>18 is at most 4 and the lead byte stays within F0–F4.
        out += static_cast<char> (0xF0 | (c >> 18));
        out += static_cast<char> (0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char> (0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char> (0x80 | (c & 0x3F));
    }
}

// Decodes the sequence at text[i]; returns its length, or 0 when it is not a valid sequence.
std::size_t decodeOne (std::string_view text, std::size_t i, std::uint32_t& c)
{
    // Cast to unsigned char so that bytes of 0x80 and up compare correctly whatever the signedness
    // of char.
    const auto b = static_cast<unsigned char> (text[i]);
    std::size_t extra = 0;
    std::uint32_t minimum = 0;
    if (b < 0x80)
    {
        c = b;
        return 1;
    }
    // The lead byte's high bits choose the length; a stray continuation byte (10xxxxxx) or F8–FF
    // matches none and is refused.
    if ((b & 0xE0) == 0xC0)
        c = b & 0x1F, extra = 1, minimum = 0x80;
    else if ((b & 0xF0) == 0xE0)
        c = b & 0x0F, extra = 2, minimum = 0x800;
    else if ((b & 0xF8) == 0xF0)
        c = b & 0x07, extra = 3, minimum = 0x10000;
    else
        return 0;

    // The lead and its extra bytes need size - i ≥ extra + 1; callers keep i < size, so the
    // subtraction cannot wrap.
    if (text.size() - i <= extra)
        return 0; // truncated
    for (std::size_t k = 1; k <= extra; ++k)
    {
        const auto cont = static_cast<unsigned char> (text[i + k]);
        if ((cont & 0xC0) != 0x80)
            return 0;
        c = (c << 6) | (cont & 0x3F);
    }
    // minimum refuses overlong forms: C0 80 decodes to 0, below 0x80, and is rejected; ED A0 80
    // decodes to the surrogate 0xD800 and is rejected too.
    if (c < minimum || !isScalarValue (c))
        return 0;
    return extra + 1;
}
} // namespace

std::string toUtf8 (std::wstring_view text)
{
    std::string out;
    // Exactly enough for ASCII text; longer encodings let the string grow.
    out.reserve (text.size());
    for (wchar_t c : text)
        appendUtf8 (out, static_cast<std::uint32_t> (c));
    return out;
}

std::wstring fromUtf8 (std::string_view utf8)
{
    std::wstring out;
    out.reserve (utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
    {
        std::uint32_t c = 0;
        const auto length = decodeOne (utf8, i, c);
        // A bad position yields one U+FFFD and advances one byte: "\xE2\x82A" fails at E2 (A is no
        // continuation), then at 82, then decodes A, giving U+FFFD U+FFFD 'A'.
        out += static_cast<wchar_t> (length != 0 ? c : replacementCharacter);
        i += length != 0 ? length : 1;
    }
    return out;
}

std::optional<std::wstring> fromUtf8Exactly (std::string_view utf8)
{
    std::wstring out;
    out.reserve (utf8.size());
    for (std::size_t i = 0; i < utf8.size();)
    {
        std::uint32_t c = 0;
        const auto length = decodeOne (utf8, i, c);
        // The first bad sequence discards everything decoded so far.
        if (length == 0)
            return std::nullopt;
        out += static_cast<wchar_t> (c);
        i += length;
    }
    return out;
}

wchar_t toLowerCase (wchar_t wc)
{
    const auto c = static_cast<std::uint32_t> (wc);
    if (c >= 'A' && c <= 'Z')
        return static_cast<wchar_t> (c + 32);
    if (c < 0x80)
        return wc;
    // Latin-1 capitals C0–DE lower by 0x20, except 0xD7, which is left as it is.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<wchar_t> (c + 32);
    // 0x178 is the one capital whose lower form lies in another block, at 0xFF.
    if (c == 0x178)
        return static_cast<wchar_t> (0xFF);
    // Latin Extended-A pairs capitals with the next code point, the parity switching twice.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<wchar_t> (c | 1);
    // Here the capital is odd and its lower form the next even point: 0x141 becomes 0x142, while
    // 0x142 stays; points between the two ranges, such as 0x138 and 0x149, are unchanged.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return static_cast<wchar_t> ((c & 1) != 0 ? c + 1 : c);
    // Skipping 0x3A2 keeps the mapping paired with toUpperCase, which leaves 0x3C2 alone.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return static_cast<wchar_t> (c + 32);
    if (c >= 0x410 && c <= 0x42F)
        return static_cast<wchar_t> (c + 32);
    // The two Cyrillic blocks shift by different amounts: 0x400–0x40F go to 0x450–0x45F,
    // 0x410–0x42F go to 0x430–0x44F, and the ranges do not overlap.
    if (c >= 0x400 && c <= 0x40F)
        return static_cast<wchar_t> (c + 80);
    return wc;
}

wchar_t toUpperCase (wchar_t wc)
{
    const auto c = static_cast<std::uint32_t> (wc);
    if (c >= 'a' && c <= 'z')
        return static_cast<wchar_t> (c - 32);
    if (c < 0x80)
        return wc;
    // Mirrors toLowerCase: E0–FE rise by 0x20 except 0xF7, and 0xDF has no capital here and stays.
    if (c >= 0xE0 && c <= 0xFE && c != 0xF7)
        return static_cast<wchar_t> (c - 32);
    if (c == 0xFF)
        return static_cast<wchar_t> (0x178);
    // Clearing the low bit sends both members of a pair to the even capital: 0x101 and 0x100 both
    // give 0x100.
    if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177))
        return static_cast<wchar_t> (c & ~1u);
    // In these ranges the even point is the lower form and moves down one: 0x142 gives 0x141.
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E))
        return static_cast<wchar_t> ((c & 1) == 0 ? c - 1 : c);
    // 0x3C2 is excluded because 0x3C2 - 32 would land on 0x3A2, which toLowerCase does not map
    // back.
    if (c >= 0x3B1 && c <= 0x3CB && c != 0x3C2)
        return static_cast<wchar_t> (c - 32);
    if (c >= 0x430 && c <= 0x44F)
        return static_cast<wchar_t> (c - 32);
    if (c >= 0x450 && c <= 0x45F)
        return static_cast<wchar_t> (c - 80);
    return wc;
}

std::wstring foldCase (std::wstring_view text)
{
    // Copies, then lowers each element in place; the length never changes.
    std::wstring out (text);
    for (auto& c : out)
        c = toLowerCase (c);
    return out;
}

bool equalIgnoringCase (std::wstring_view a, std::wstring_view b)
{
    return a.size() == b.size() &&
           std::equal (a.begin(), a.end(), b.begin(),
                       [] (wchar_t x, wchar_t y) { return toLowerCase (x) == toLowerCase (y); });
}

} // namespace vel::platform
