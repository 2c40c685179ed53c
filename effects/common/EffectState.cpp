/*
 * Saves and restores a voice effect's parameter values as a tagged, versioned block, and checks
 * single values against their table entry. Writing walks the parameter table in order, emitting
 * each id with its value, and StateBlock wraps the payload under the effect's tag and version.
 * Reading unwraps the block, then matches each stored id to a table entry by name, so stored order
 * does not matter. Any short field, unknown id, repeated id, invalid value or missing parameter
 * refuses the whole block.
 */
#include "EffectState.h"

#include "StateBlock.h"
#include "StatePayload.h"

#include <cmath>
#include <string_view>

namespace vel::effects
{

bool isValidValue (const ParameterSpec& spec, float value)
{
    // NaN and infinities fail every kind here, so no later comparison has to handle them.
    if (!std::isfinite (value))
        return false;
    switch (spec.kind)
    {
        case ParameterKind::continuous:
            return value >= spec.minimum && value <= spec.maximum;
        case ParameterKind::choice:
            // A choice must be a whole index below the count: with three choices, 2.0 passes while
            // 3.0 and 1.5 fail.
            return value >= 0.0f && value < float (spec.choices.size()) && value == std::floor (value);
        case ParameterKind::toggle:
            // Toggles accept exactly 0 or 1, so a stored 0.5 is refused rather than rounded.
            return value == 0.0f || value == 1.0f;
    }
    return false;
}

// Payload: for each parameter, its id as a length byte and the bytes, then the value as a float
// (plugins::PayloadWriter's fields).
std::vector<std::uint8_t> writeEffectState (const EffectDescription& effect, std::span<const float> values)
{
    plugins::PayloadWriter payload;
    for (size_t i = 0; i < effect.parameters.size(); ++i)
    {
        const std::string_view id (effect.parameters[i].id);
        payload.putByte (std::uint8_t (id.size()));
        payload.putBytes (id);
        // A missing value is written as 0, so a short values span still yields a complete block.
        payload.putFloat (i < values.size() ? values[i] : 0.0f);
    }
    return plugins::StateBlock (effect.stateTag, effect.stateVersion).wrap (payload.bytes());
}

std::optional<std::vector<float>> readEffectState (const EffectDescription& effect, std::span<const std::uint8_t> data)
{
    const auto payload = plugins::StateBlock (effect.stateTag, effect.stateVersion).unwrap (data);
    if (!payload)
        return std::nullopt;

    const auto& parameters = effect.parameters;
    std::vector<float> values (parameters.size());
    std::vector<bool> seen (parameters.size(), false);
    plugins::PayloadReader reader (*payload);
    while (!reader.atEnd())
    {
        const auto idLength = reader.getByte();
        // Each field is read only if the one before it succeeded, so a block cut short anywhere
        // ends with no value and is refused.
        const auto id = idLength ? reader.getBytes (*idLength) : std::nullopt;
        const auto value = id ? reader.getFloat() : std::nullopt;
        if (!value)
            return std::nullopt;

        size_t index = 0;
        while (index < parameters.size() && *id != parameters[index].id)
            ++index;
        // A duplicated id is refused even when both copies carry the same value.
        if (index == parameters.size() || seen[index] || !isValidValue (parameters[index], *value))
            return std::nullopt;
        seen[index] = true;
        values[index] = *value;
    }
    // Every table entry must have appeared, so a block from an effect with fewer parameters is
    // refused.
    for (bool present : seen)
        if (!present)
            return std::nullopt;
    return values;
}

} // namespace vel::effects
