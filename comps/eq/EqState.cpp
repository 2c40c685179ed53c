/*
 * Converts the fifteen band gains to and from a saved block. Writing narrows each gain to float,
 * packs the gains and wraps them in a block tagged "VTMP", version 1. Reading unwraps the block,
 * then asks for fifteen floats that each lie in -24..+24 dB, and returns nothing if either step
 * fails.
 */
#include "EqState.h"

#include "StateBlock.h"
#include "StatePayload.h"

#include <algorithm>

namespace vel::eq
{

namespace
{
const plugins::StateBlock& eqBlock()
{
    // A function-local static, built on first use and shared by writing and reading.
    static const plugins::StateBlock block ("VTMP", 1);
    return block;
}
} // namespace

// Payload: the fifteen gains in dB from the lowest band up, as plugins::packFloats writes them.
std::vector<std::uint8_t> writeEqState (const BandGains& gainsDb)
{
    std::array<float, numBands> gains{};
    for (int band = 0; band < numBands; ++band)
        gains[size_t (band)] = float (gainsDb[size_t (band)]);
    return eqBlock().wrap (plugins::packFloats (gains));
}

std::optional<BandGains> readEqState (std::span<const std::uint8_t> data)
{
    const auto payload = eqBlock().unwrap (data);
    if (!payload)
        return std::nullopt;

    const auto floats =
        plugins::unpackFloats (*payload, numBands, [] (float gain) { return gain >= minGainDb && gain <= maxGainDb; });
    if (!floats)
        return std::nullopt;

    BandGains gains{};
    // The floats are widened to double as they are copied.
    std::copy (floats->begin(), floats->end(), gains.begin());
    return gains;
}

} // namespace vel::eq
