// A voice effect's saved state: every parameter's id and plain value, framed by StateBlock. Reading
// is all or nothing: a block from another plug-in, another version, with an unknown, missing or
// out-of-range parameter is refused whole, so a damaged block can never half-apply.
#pragma once

#include "EffectParameters.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vel::effects
{

std::vector<std::uint8_t> writeEffectState (const EffectDescription& effect, std::span<const float> values);

// One value per parameter of the effect, in table order, or nothing when the block is refused.
std::optional<std::vector<float>> readEffectState (const EffectDescription& effect,
                                                    std::span<const std::uint8_t> data);

} // namespace vel::effects
