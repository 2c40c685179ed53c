#include "DenoiseState.h"

#include "StateBlock.h"

#include <bit>
#include <cmath>

namespace vel::denoise
{
namespace
{
const plugins::StateBlock& denoiseBlock()
{
    static const plugins::StateBlock block ("VTDN", 1);
    return block;
}
} // namespace

std::vector<std::uint8_t> writeDenoiseState (const ParameterValues& values)
{
    std::vector<std::uint8_t> payload;
    payload.reserve (values.size() * 4);
    for (float value : values)
    {
        const auto bits = std::bit_cast<std::uint32_t> (value);
        for (int shift = 0; shift < 32; shift += 8)
            payload.push_back (std::uint8_t (bits >> shift));
    }
    return denoiseBlock().wrap (payload);
}

std::optional<ParameterValues> readDenoiseState (std::span<const std::uint8_t> data)
{
    const auto payload = denoiseBlock().unwrap (data);
    if (!payload || payload->size() != numParameters * 4)
        return std::nullopt;

    ParameterValues values{};
    for (size_t i = 0; i < values.size(); ++i)
    {
        const auto* p = payload->data() + i * 4;
        const auto bits = std::uint32_t (p[0]) | (std::uint32_t (p[1]) << 8) | (std::uint32_t (p[2]) << 16) |
                          (std::uint32_t (p[3]) << 24);
        const float value = std::bit_cast<float> (bits);
        if (!std::isfinite (value) || value < 0.0f || value > 1.0f)
            return std::nullopt;
        values[i] = value;
    }
    return values;
}

} // namespace vel::denoise
