// The noise reducer's saved state: every parameter's normalised value, framed by StateBlock.
#pragma once

#include "DenoiseParameters.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace vel::denoise
{

std::vector<std::uint8_t> writeDenoiseState (const ParameterValues& values);

// The values when data is an undamaged state of this version with every value within 0..1.
std::optional<ParameterValues> readDenoiseState (std::span<const std::uint8_t> data);

} // namespace vel::denoise
