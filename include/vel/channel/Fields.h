// How the private channel's records are read and written: little-endian integers at fixed byte
// offsets, never through struct overlays, so that a layout cannot drift with a compiler's padding;
// and the compile-time check that each record's fields lie where the record says.
#pragma once

#include <cstdint>
#include <initializer_list>

namespace vel::channel
{

inline std::uint32_t readU32 (const void* record, std::uint32_t offset) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (record) + offset;
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) |
           ((std::uint32_t) p[3] << 24);
}

inline std::uint16_t readU16 (const void* record, std::uint32_t offset) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (record) + offset;
    return (std::uint16_t) (p[0] | (p[1] << 8));
}

inline std::uint8_t readU8 (const void* record, std::uint32_t offset) noexcept
{
    return static_cast<const std::uint8_t*> (record)[offset];
}

inline std::uint64_t readU64 (const void* record, std::uint32_t offset) noexcept
{
    return (std::uint64_t) readU32 (record, offset) | ((std::uint64_t) readU32 (record, offset + 4) << 32);
}

inline void writeU32 (void* record, std::uint32_t offset, std::uint32_t value) noexcept
{
    auto* p = static_cast<std::uint8_t*> (record) + offset;
    p[0] = (std::uint8_t) value;
    p[1] = (std::uint8_t) (value >> 8);
    p[2] = (std::uint8_t) (value >> 16);
    p[3] = (std::uint8_t) (value >> 24);
}

inline void writeU16 (void* record, std::uint32_t offset, std::uint16_t value) noexcept
{
    auto* p = static_cast<std::uint8_t*> (record) + offset;
    p[0] = (std::uint8_t) value;
    p[1] = (std::uint8_t) (value >> 8);
}

inline void writeU8 (void* record, std::uint32_t offset, std::uint8_t value) noexcept
{
    static_cast<std::uint8_t*> (record)[offset] = value;
}

inline void writeU64 (void* record, std::uint32_t offset, std::uint64_t value) noexcept
{
    writeU32 (record, offset, (std::uint32_t) value);
    writeU32 (record, offset + 4, (std::uint32_t) (value >> 32));
}

//==============================================================================
// One field of a record: where it starts and how many bytes it has.
struct Field
{
    std::uint32_t offset;
    std::uint32_t bytes;
};

// True when the fields follow each other without overlapping and the last one ends exactly at
// recordBytes: the bytes a side must have before it reads or writes the record.
constexpr bool isLaidOut (std::initializer_list<Field> fields, std::uint32_t recordBytes) noexcept
{
    std::uint32_t end = 0;
    for (const auto& field : fields)
    {
        if (field.offset < end || field.bytes == 0)
            return false;
        end = field.offset + field.bytes;
    }
    return end == recordBytes;
}

} // namespace vel::channel
