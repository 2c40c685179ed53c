/*
 * Saves and restores the noise reducer's parameters as a tagged, versioned, checksummed block of
 * normalised floats.
 */
#include "DenoiseState.h"

#include "StateBlock.h"
#include "StatePayload.h"

#include <algorithm>

namespace vel::denoise
{
namespace
{
const plugins::StateBlock& denoiseBlock()
{
    // Built once on first use and then shared, so every save and load uses the same tag and
    // version.
    static const plugins::StateBlock block ("VTDN", 1);
    return block;
}
} // namespace

// Payload: every normalised value in parameter order, as plugins::packFloats writes them.
std::vector<std::uint8_t> writeDenoiseState (const ParameterValues& values)
{
    return denoiseBlock().wrap (plugins::packFloats (values));
}

std::optional<ParameterValues> readDenoiseState (std::span<const std::uint8_t> data)
{
    const auto payload = denoiseBlock().unwrap (data);
    if (!payload)
        return std::nullopt;

    // The payload must hold exactly numParameters floats, each finite and within 0..1; a block
    // with more or fewer is refused rather than partly applied.
    const auto floats =
        plugins::unpackFloats (*payload, numParameters, [] (float value) { return value >= 0.0f && value <= 1.0f; });
    if (!floats)
        return std::nullopt;

    ParameterValues values{};
    std::copy (floats->begin(), floats->end(), values.begin());
    return values;
}

} // namespace vel::denoise
