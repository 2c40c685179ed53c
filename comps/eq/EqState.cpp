#include "EqState.h"

#include "StateBlock.h"

#include <bit>
#include <cmath>

namespace vel::eq
{

namespace
{
const plugins::StateBlock& eqBlock()
{
    static const plugins::StateBlock block ("VTMP", 1);
    return block;
}
} // namespace

std::vector<std::uint8_t> writeEqState (const BandGains& gainsDb)
{
    std::vector<std::uint8_t> payload;
    payload.reserve (numBands * 4);
    for (double gain : gainsDb)
    {
        const auto bits = std::bit_cast<std::uint32_t> (float (gain));
        for (int shift = 0; shift < 32; shift += 8)
            payload.push_back (std::uint8_t (bits >> shift));
    }
    return eqBlock().wrap (payload);
}

std::optional<BandGains> readEqState (std::span<const std::uint8_t> data)
{
    const auto payload = eqBlock().unwrap (data);
    if (!payload || payload->size() != numBands * 4)
        return std::nullopt;

    BandGains gains{};
    for (int band = 0; band < numBands; ++band)
    {
        const auto* p = payload->data() + band * 4;
        const auto bits = std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) |
                          (std::uint32_t (p[3]) << 24);
        const double gain = std::bit_cast<float> (bits);
        if (!std::isfinite (gain) || gain < minGainDb || gain > maxGainDb)
            return std::nullopt;
        gains[band] = gain;
    }
    return gains;
}

} // namespace vel::eq
