// The saved state every voice effect shares: what it writes comes back whole, and anything else a
// host may hand back is refused whole.
#include "EffectState.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <limits>

namespace vel::effects
{
namespace
{
// Three parameters, one of each kind: gain from -24 to 24 dB, a three-way mode choice and a bypass
// switch.
const std::array<ParameterSpec, 3> testParameters{{
    {"gain", "Gain", "dB", -24.0f, 24.0f, 0.0f},
    {"mode", "Mode", "", 0.0f, 2.0f, 1.0f, 0.0f, ParameterKind::choice, {"A", "B", "C"}},
    {"bypass", "Bypass", "", 0.0f, 1.0f, 0.0f, 0.0f, ParameterKind::toggle},
}};
const EffectDescription testEffect{"Test", "VTXX", 1, testParameters};
// Differs from testEffect only in its version, just as otherTag differs only in its tag, so each
// refusal below has a single cause.
const EffectDescription otherVersion{"Test", "VTXX", 2, testParameters};
const EffectDescription otherTag{"Test", "VTYY", 1, testParameters};

TEST (EffectState, WhatIsWrittenReadsBackExactly)
{
    // The values are exactly representable floats, so the comparison below can be exact.
    const std::vector<float> values{-7.25f, 2.0f, 1.0f};
    const auto block = writeEffectState (testEffect, values);
    const auto read = readEffectState (testEffect, block);
    ASSERT_TRUE (read.has_value());
    EXPECT_EQ (*read, values);
}

TEST (EffectState, BlocksOfAnotherEffectOrVersionAreRefused)
{
    const std::vector<float> values{1.0f, 0.0f, 0.0f};
    // A block written with version 2 or with another tag must not read under testEffect.
    EXPECT_FALSE (readEffectState (testEffect, writeEffectState (otherVersion, values)));
    EXPECT_FALSE (readEffectState (testEffect, writeEffectState (otherTag, values)));
}

struct ValueCase
{
    const char* what;
    std::vector<float> values;
};

class EffectStateValues : public testing::TestWithParam<ValueCase>
{
};

TEST_P (EffectStateValues, ValuesOutsideTheTableAreRefused)
{
    EXPECT_FALSE (readEffectState (testEffect, writeEffectState (testEffect, GetParam().values)));
}

// Each case is named by its what text. The values go one past the gain's maximum, give a NaN gain,
// go one index past the three choices, give a fractional choice, and set a switch half on.
INSTANTIATE_TEST_SUITE_P (
    Cases, EffectStateValues,
    testing::Values (ValueCase{"gainAboveRange", {24.5f, 0.0f, 0.0f}}, ValueCase{"gainNaN", {std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f}},
                     ValueCase{"choicePastEnd", {0.0f, 3.0f, 0.0f}}, ValueCase{"choiceFraction", {0.0f, 0.5f, 0.0f}},
                     ValueCase{"toggleHalf", {0.0f, 0.0f, 0.5f}}),
    [] (const auto& info) { return std::string (info.param.what); });

// A state written by a table with a parameter more or less than ours (an older or newer layout
// under a reused version) must not apply partly.
TEST (EffectState, ADifferentSetOfParametersIsRefused)
{
    const std::array<ParameterSpec, 2> fewer{{testParameters[0], testParameters[1]}};
    const std::array<ParameterSpec, 4> more{{testParameters[0], testParameters[1], testParameters[2],
                                             {"extra", "Extra", "", 0.0f, 1.0f, 0.0f}}};
    const EffectDescription fewerEffect{"Test", "VTXX", 1, fewer};
    const EffectDescription moreEffect{"Test", "VTXX", 1, more};
    // Two values where the reader expects three, and below, four, must both be refused even though
    // tag and version match.
    EXPECT_FALSE (readEffectState (testEffect, writeEffectState (fewerEffect, std::vector<float>{0.0f, 0.0f})));
    EXPECT_FALSE (readEffectState (testEffect, writeEffectState (moreEffect, std::vector<float>{0, 0, 0, 0})));
}

TEST (EffectState, TruncatedOrFlippedBlocksAreRefused)
{
    const auto block = writeEffectState (testEffect, std::vector<float>{3.0f, 1.0f, 1.0f});
    // Every proper prefix of the block is refused, from the empty one up to one byte short.
    for (size_t length = 0; length < block.size(); ++length)
        EXPECT_FALSE (readEffectState (testEffect, std::span (block.data(), length))) << "length " << length;
    for (size_t i = 0; i < block.size(); ++i)
    {
        auto damaged = block;
        // Flips one bit in each byte in turn, so every position in the block, header included, is
        // covered.
        damaged[i] ^= 0x10;
        EXPECT_FALSE (readEffectState (testEffect, damaged)) << "byte " << i;
    }
}

} // namespace
} // namespace vel::effects
