// The fields inside a saved state's payload, written and read the same way by every plug-in of
// ours: little-endian IEEE floats, single bytes and short byte strings. The component plug-ins
// store a fixed row of floats; the voice effects store each parameter's id with its value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace vel::plugins
{

class PayloadWriter
{
public:
    void putFloat (float value);
    void putByte (std::uint8_t value);
    void putBytes (std::string_view bytes);

    const std::vector<std::uint8_t>& bytes() const { return payload; }

private:
    std::vector<std::uint8_t> payload;
};

// Reads fields in order; each call gives nothing once the payload has fewer bytes than asked for.
class PayloadReader
{
public:
    explicit PayloadReader (std::span<const std::uint8_t> payloadToRead) : payload (payloadToRead) {}

    std::optional<float> getFloat();
    std::optional<std::uint8_t> getByte();
    std::optional<std::string_view> getBytes (std::size_t count);

    bool atEnd() const { return position == payload.size(); }

private:
    std::span<const std::uint8_t> payload;
    std::size_t position = 0;
};

// A payload of exactly these floats, one after the other.
std::vector<std::uint8_t> packFloats (std::span<const float> values);

// The floats when the payload holds exactly count of them, each finite and accepted by isValid.
std::optional<std::vector<float>> unpackFloats (std::span<const std::uint8_t> payload, std::size_t count,
                                                bool (*isValid) (float));

} // namespace vel::plugins
