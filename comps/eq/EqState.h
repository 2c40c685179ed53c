// The equaliser's saved state: the fifteen slider gains in dB, framed by StateBlock.
#pragma once

#include "EqBands.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vel::eq
{

std::vector<std::uint8_t> writeEqState (const BandGains& gainsDb);

// The gains when data is an undamaged state of this version with every gain in range.
std::optional<BandGains> readEqState (std::span<const std::uint8_t> data);

} // namespace vel::eq
