// The component plug-ins' saved states as velpanel's settings hold them: blocks written before the
// state code was shared must keep loading, value for value, and today's writer must still produce
// them byte for byte.
#include "DenoiseState.h"
#include "EqState.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace vel
{
namespace
{
std::vector<std::uint8_t> fromHex (std::string_view hex)
{
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back (std::uint8_t (std::stoi (std::string (hex.substr (i, 2)), nullptr, 16)));
    return bytes;
}

// writeDenoiseState of these values, as the first release wrote it.
const std::string_view storedDenoiseState = "5654444e01000000200000000000803f0000803e0000803f0000203f00000000"
                                            "0000803f0000c03e0000603f7390b177";
const denoise::ParameterValues storedDenoiseValues{1.0f, 0.25f, 1.0f, 0.625f, 0.0f, 1.0f, 0.375f, 0.875f};

// writeEqState of these gains, as the first release wrote it.
const std::string_view storedEqState = "56544d50010000003c0000000000a8c1000090c1000070c1000040c1000010c1"
                                       "0000c0c0000040c00000003f000040400000c040000010410000404100007041"
                                       "000090410000c041e25a5fa2";
const eq::BandGains storedEqGains{-21.0, -18.0, -15.0, -12.0, -9.0, -6.0, -3.0, 0.5,
                                  3.0,   6.0,   9.0,   12.0,  15.0, 18.0, 24.0};

TEST (StoredComponentState, DenoiseBlockOfTheFirstReleaseLoads)
{
    const auto block = fromHex (storedDenoiseState);
    const auto values = denoise::readDenoiseState (block);
    ASSERT_TRUE (values.has_value());
    EXPECT_EQ (*values, storedDenoiseValues);
    EXPECT_EQ (denoise::writeDenoiseState (storedDenoiseValues), block);
}

TEST (StoredComponentState, EqBlockOfTheFirstReleaseLoads)
{
    const auto block = fromHex (storedEqState);
    const auto gains = eq::readEqState (block);
    ASSERT_TRUE (gains.has_value());
    EXPECT_EQ (*gains, storedEqGains);
    EXPECT_EQ (eq::writeEqState (storedEqGains), block);
}

} // namespace
} // namespace vel
