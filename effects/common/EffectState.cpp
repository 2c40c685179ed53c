#include "EffectState.h"

#include "StateBlock.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <string_view>

namespace vel::effects
{

bool isValidValue (const ParameterSpec& spec, float value)
{
    if (!std::isfinite (value))
        return false;
    switch (spec.kind)
    {
        case ParameterKind::continuous:
            return value >= spec.minimum && value <= spec.maximum;
        case ParameterKind::choice:
            return value >= 0.0f && value < float (spec.choices.size()) && value == std::floor (value);
        case ParameterKind::toggle:
            return value == 0.0f || value == 1.0f;
    }
    return false;
}

// Payload: for each parameter, its id as a length byte and the bytes, then the value as a
// little-endian IEEE float.
std::vector<std::uint8_t> writeEffectState (const EffectDescription& effect, std::span<const float> values)
{
    std::vector<std::uint8_t> payload;
    for (size_t i = 0; i < effect.parameters.size(); ++i)
    {
        const std::string_view id (effect.parameters[i].id);
        payload.push_back (std::uint8_t (id.size()));
        payload.insert (payload.end(), id.begin(), id.end());
        const auto bits = std::bit_cast<std::uint32_t> (i < values.size() ? values[i] : 0.0f);
        for (int shift = 0; shift < 32; shift += 8)
            payload.push_back (std::uint8_t (bits >> shift));
    }
    return plugins::StateBlock (effect.stateTag, effect.stateVersion).wrap (payload);
}

std::optional<std::vector<float>> readEffectState (const EffectDescription& effect,
                                                    std::span<const std::uint8_t> data)
{
    const auto payload = plugins::StateBlock (effect.stateTag, effect.stateVersion).unwrap (data);
    if (!payload)
        return std::nullopt;

    const auto& parameters = effect.parameters;
    std::vector<float> values (parameters.size());
    std::vector<bool> seen (parameters.size(), false);
    size_t position = 0;
    const auto& bytes = *payload;
    while (position < bytes.size())
    {
        const size_t idLength = bytes[position++];
        if (bytes.size() - position < idLength + 4)
            return std::nullopt;
        const std::string_view id (reinterpret_cast<const char*> (bytes.data() + position), idLength);
        position += idLength;
        const auto* p = bytes.data() + position;
        position += 4;
        const float value = std::bit_cast<float> (std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) |
                                                  (std::uint32_t (p[2]) << 16) | (std::uint32_t (p[3]) << 24));

        size_t index = 0;
        while (index < parameters.size() && id != parameters[index].id)
            ++index;
        if (index == parameters.size() || seen[index] || !isValidValue (parameters[index], value))
            return std::nullopt;
        seen[index] = true;
        values[index] = value;
    }
    for (bool present : seen)
        if (!present)
            return std::nullopt;
    return values;
}

} // namespace vel::effects
