// Payload building and checked parsing: little-endian integers, GUIDs and strings as u32 length +
// UTF-8 bytes.
#pragma once

#include "Frame.h"

#include <wintypes.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vel::protocol
{

class Writer
{
public:
    void u8 (std::uint8_t v) { bytes.push_back (v); }
    void u16 (std::uint16_t v);
    void u32 (std::uint32_t v);
    void u64 (std::uint64_t v);
    void i32 (std::int32_t v) { u32 ((std::uint32_t) v); }
    void guid (const GUID& g);
    void raw (const void* data, std::size_t size);
    void string (const std::string& utf8);
    void wstring (const std::wstring& text);

    std::vector<std::uint8_t> bytes;
};

// Every read fails (returns false and stays failed) instead of running past the payload.
class Reader
{
public:
    explicit Reader (const std::vector<std::uint8_t>& payload) : data (payload) {}

    bool u8 (std::uint8_t& v);
    bool u32 (std::uint32_t& v);
    bool u64 (std::uint64_t& v);
    bool i32 (std::int32_t& v);
    bool guid (GUID& g);
    bool raw (std::vector<std::uint8_t>& out, std::uint32_t size);
    bool string (std::string& utf8, std::uint32_t maxSize = maxStringSize);
    bool wstring (std::wstring& text, std::uint32_t maxSize = maxStringSize);
    std::size_t remaining() const { return failed ? 0 : data.size() - position; }
    bool atEnd() const { return !failed && position == data.size(); }

private:
    bool take (std::size_t n);

    const std::vector<std::uint8_t>& data;
    std::size_t position = 0;
    bool failed = false;
};

} // namespace vel::protocol
