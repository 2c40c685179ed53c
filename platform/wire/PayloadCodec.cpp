/*
 * Writer appends little-endian integers, GUIDs and length-prefixed UTF-8 strings to a byte vector,
 * and Reader walks a payload in the same order. A Reader failure is sticky: once one read fails,
 * every later read fails too. So a decoder can chain reads and test the result once, and position
 * only moves on reads that succeed.
 */
#include "PayloadCodec.h"

#include <TextConversion.h>

#include <cstring>

namespace vel::protocol
{

void Writer::u16 (std::uint16_t v)
{
    bytes.push_back ((std::uint8_t) v);
    bytes.push_back ((std::uint8_t) (v >> 8));
}

void Writer::u32 (std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
}

void Writer::u64 (std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
}

void Writer::guid (const GUID& g)
{
    u32 (g.Data1);
    u16 (g.Data2);
    u16 (g.Data3);
    raw (g.Data4, 8);
}

void Writer::raw (const void* data, std::size_t size)
{
    if (size == 0)
        return;
    auto* p = static_cast<const std::uint8_t*> (data);
    bytes.insert (bytes.end(), p, p + size);
}

void Writer::string (const std::string& utf8)
{
    u32 ((std::uint32_t) utf8.size());
    raw (utf8.data(), utf8.size());
}

// The length prefix counts UTF-8 bytes after conversion, not wide characters.
void Writer::wstring (const std::wstring& text)
{
    string (platform::toUtf8 (text));
}

// The test is written as size - position < n, so a huge n cannot overflow an addition. take only
// checks; each caller advances position itself.
bool Reader::take (std::size_t n)
{
    if (failed || data.size() - position < n)
    {
        failed = true;
        return false;
    }
    return true;
}

bool Reader::u8 (std::uint8_t& v)
{
    if (!take (1))
        return false;
    v = data[position++];
    return true;
}

bool Reader::u32 (std::uint32_t& v)
{
    if (!take (4))
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (std::uint32_t) data[position++] << (8 * i);
    return true;
}

bool Reader::u64 (std::uint64_t& v)
{
    if (!take (8))
        return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
        v |= (std::uint64_t) data[position++] << (8 * i);
    return true;
}

bool Reader::i32 (std::int32_t& v)
{
    std::uint32_t u = 0;
    if (!u32 (u))
        return false;
    // The bits are reinterpreted, so 0xC0000001 reads back as a negative NTSTATUS.
    v = (std::int32_t) u;
    return true;
}

bool Reader::guid (GUID& g)
{
    std::uint32_t d1 = 0;
    // Data1 comes first, then the remaining 12 bytes: 2 of Data2, 2 of Data3 and 8 of Data4, 16 in
    // all.
    if (!u32 (d1) || !take (12))
        return false;
    g.Data1 = d1;
    g.Data2 = (USHORT) (data[position] | (data[position + 1] << 8));
    g.Data3 = (USHORT) (data[position + 2] | (data[position + 3] << 8));
    std::memcpy (g.Data4, data.data() + position + 4, 8);
    position += 12;
    return true;
}

bool Reader::raw (std::vector<std::uint8_t>& out, std::uint32_t size)
{
    if (!take (size))
        return false;
    out.assign (data.begin() + (std::ptrdiff_t) position, data.begin() + (std::ptrdiff_t) (position + size));
    position += size;
    return true;
}

bool Reader::string (std::string& utf8, std::uint32_t maxSize)
{
    std::uint32_t size = 0;
    if (!u32 (size))
        return false;
    // The cap is checked before take, so a length over maxSize fails even when that many bytes are
    // present.
    if (size > maxSize)
    {
        failed = true;
        return false;
    }
    if (!take (size))
        return false;
    utf8.assign (reinterpret_cast<const char*> (data.data() + position), size);
    position += size;
    return true;
}

bool Reader::wstring (std::wstring& text, std::uint32_t maxSize)
{
    std::string utf8;
    if (!string (utf8, maxSize))
        return false;
    text = platform::fromUtf8 (utf8);
    return true;
}

} // namespace vel::protocol
