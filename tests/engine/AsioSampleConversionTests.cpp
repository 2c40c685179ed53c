// Every sample layout of the ASIO standard against known bit patterns, both ways: 0.5 and -0.25
// (exact in every layout), one after the other, so a wrong stride or byte order shows too.
#include "AsioSampleConversion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using vel::engine::AsioSampleFormat;

namespace
{
// One layout: an ASIO sample type and the exact bytes two consecutive samples must occupy in it.
struct LayoutCase
{
    const char* name;
    ASIOSampleType type;
    std::vector<unsigned char> bytes; // 0.5, then -0.25
};

// Each row holds two samples, so its length is twice the sample width. In each LSB row, each
// sample's bytes are those of the matching MSB row in reverse order, so swapping the two reading
// paths would fail.
const std::vector<LayoutCase> layouts = {
    {"Int16LSB", ASIOSTInt16LSB, {0x00, 0x40, 0x00, 0xE0}},
    {"Int16MSB", ASIOSTInt16MSB, {0x40, 0x00, 0xE0, 0x00}},
    {"Int24LSB", ASIOSTInt24LSB, {0x00, 0x00, 0x40, 0x00, 0x00, 0xE0}},
    {"Int24MSB", ASIOSTInt24MSB, {0x40, 0x00, 0x00, 0xE0, 0x00, 0x00}},
    {"Int32LSB", ASIOSTInt32LSB, {0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xE0}},
    {"Int32MSB", ASIOSTInt32MSB, {0x40, 0x00, 0x00, 0x00, 0xE0, 0x00, 0x00, 0x00}},
    {"Float32LSB", ASIOSTFloat32LSB, {0x00, 0x00, 0x00, 0x3F, 0x00, 0x00, 0x80, 0xBE}},
    {"Float32MSB", ASIOSTFloat32MSB, {0x3F, 0x00, 0x00, 0x00, 0xBE, 0x80, 0x00, 0x00}},
    {"Float64LSB",
     ASIOSTFloat64LSB,
     {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xE0, 0x3F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xD0, 0xBF}},
    {"Float64MSB",
     ASIOSTFloat64MSB,
     {0x3F, 0xE0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xBF, 0xD0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
    {"Int32LSB16", ASIOSTInt32LSB16, {0x00, 0x40, 0x00, 0x00, 0x00, 0xE0, 0xFF, 0xFF}},
    {"Int32MSB16", ASIOSTInt32MSB16, {0x00, 0x00, 0x40, 0x00, 0xFF, 0xFF, 0xE0, 0x00}},
    {"Int32LSB18", ASIOSTInt32LSB18, {0x00, 0x00, 0x01, 0x00, 0x00, 0x80, 0xFF, 0xFF}},
    {"Int32MSB18", ASIOSTInt32MSB18, {0x00, 0x01, 0x00, 0x00, 0xFF, 0xFF, 0x80, 0x00}},
    {"Int32LSB20", ASIOSTInt32LSB20, {0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0xFE, 0xFF}},
    {"Int32MSB20", ASIOSTInt32MSB20, {0x00, 0x04, 0x00, 0x00, 0xFF, 0xFE, 0x00, 0x00}},
    {"Int32LSB24", ASIOSTInt32LSB24, {0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0xE0, 0xFF}},
    {"Int32MSB24", ASIOSTInt32MSB24, {0x00, 0x40, 0x00, 0x00, 0xFF, 0xE0, 0x00, 0x00}},
};

class EveryLayout : public ::testing::TestWithParam<LayoutCase>
{
};

// The outputs start at 99 so that a sample the conversion leaves unwritten fails the test.
// isHandled is asserted first because unhandled types read as silence.
TEST_P (EveryLayout, ReadsKnownBitsAsTheirValues)
{
    const auto& layout = GetParam();
    const AsioSampleFormat format (layout.type);
    ASSERT_TRUE (format.isHandled());
    // This ties bytesPerSample to the table: 4 bytes for the two samples of a 16-bit layout, 16
    // for a 64-bit float layout.
    EXPECT_EQ ((std::size_t) format.bytesPerSample() * 2, layout.bytes.size());

    float samples[2] = {99.0f, 99.0f};
    format.toFloat (layout.bytes.data(), samples, 2);
    EXPECT_EQ (samples[0], 0.5f);
    EXPECT_EQ (samples[1], -0.25f);
}

TEST_P (EveryLayout, WritesValuesAsKnownBitsAndNothingBeyond)
{
    const auto& layout = GetParam();
    const AsioSampleFormat format (layout.type);
    const float samples[2] = {0.5f, -0.25f};

    // Four guard bytes of 0x5A follow the two samples; any write past the second sample changes
    // one of them.
    std::vector<unsigned char> written (layout.bytes.size() + 4, 0x5A);
    format.fromFloat (samples, written.data(), 2);
    EXPECT_EQ (std::vector<unsigned char> (written.begin(), written.begin() + (long) layout.bytes.size()),
               layout.bytes);
    for (std::size_t i = layout.bytes.size(); i < written.size(); ++i)
        EXPECT_EQ (written[i], 0x5A) << "byte " << i << " past the two samples";

    // clear runs over bytes that were just written, so it must actively zero them. Only the two
    // samples' bytes are checked afterwards.
    format.clear (written.data(), 2);
    for (std::size_t i = 0; i < layout.bytes.size(); ++i)
        EXPECT_EQ (written[i], 0) << "byte " << i << " after clear";
}

INSTANTIATE_TEST_SUITE_P (AsioSampleConversion, EveryLayout, ::testing::ValuesIn (layouts),
                          [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
// Full scale, beyond it and not a number, for the integer widths.

struct LimitCase
{
    const char* name;
    ASIOSampleType type;
    float sample;
    std::vector<unsigned char> bytes;
};

class IntegerLimits : public ::testing::TestWithParam<LimitCase>
{
};

TEST_P (IntegerLimits, ClampAndSilenceAsExpected)
{
    const auto& limit = GetParam();
    // The buffer is exactly one sample wide and pre-filled with 0x5A, so every byte must be
    // overwritten with the expected pattern.
    std::vector<unsigned char> written (limit.bytes.size(), 0x5A);
    AsioSampleFormat (limit.type).fromFloat (&limit.sample, written.data(), 1);
    EXPECT_EQ (written, limit.bytes);
}

const float nan = std::numeric_limits<float>::quiet_NaN();

// These rows pin clamping and rounding. 3.0 must write the same code as 1.0, and −3.0 the same as
// −1.0, with no wraparound. NaN writes silence. In the half-step row, 0.75 of one 16-bit step must
// round up to one step rather than truncate to zero.
INSTANTIATE_TEST_SUITE_P (
    AsioSampleConversion, IntegerLimits,
    ::testing::Values (LimitCase{"Int16PlusOne", ASIOSTInt16LSB, 1.0f, {0xFF, 0x7F}},
                       LimitCase{"Int16MinusOne", ASIOSTInt16LSB, -1.0f, {0x00, 0x80}},
                       LimitCase{"Int16BeyondTop", ASIOSTInt16MSB, 3.0f, {0x7F, 0xFF}},
                       LimitCase{"Int16BeyondBottom", ASIOSTInt16MSB, -3.0f, {0x80, 0x00}},
                       LimitCase{"Int16NaN", ASIOSTInt16LSB, nan, {0x00, 0x00}},
                       LimitCase{"Int16HalfStepRounds", ASIOSTInt16LSB, 1.0f / 32768.0f * 0.75f, {0x01, 0x00}},
                       LimitCase{"Int24PlusOne", ASIOSTInt24LSB, 1.0f, {0xFF, 0xFF, 0x7F}},
                       LimitCase{"Int32PlusOne", ASIOSTInt32LSB, 1.0f, {0xFF, 0xFF, 0xFF, 0x7F}},
                       LimitCase{"Int32MinusOne", ASIOSTInt32MSB, -1.0f, {0x80, 0x00, 0x00, 0x00}},
                       LimitCase{"Int32LSB20PlusOne", ASIOSTInt32LSB20, 1.0f, {0xFF, 0xFF, 0x07, 0x00}},
                       LimitCase{"Int32MSB18MinusOne", ASIOSTInt32MSB18, -1.0f, {0xFF, 0xFE, 0x00, 0x00}}),
    [] (const auto& info) { return std::string (info.param.name); });

// All 65536 16-bit values are read to float and written back, and every byte must come back the
// same. That needs the scale and the rounding to be exact inverses over the whole range, ends
// included.
TEST (AsioSampleConversion, EverySixteenBitValueSurvivesTheRoundTrip)
{
    std::vector<unsigned char> bytes, back (2 * 65536);
    for (int v = -32768; v < 32768; ++v)
    {
        // This writes the low byte, then the high byte, of the two's-complement value; for
        // example, −32768 gives 0x00 then 0x80.
        bytes.push_back ((unsigned char) (v & 0xFF));
        bytes.push_back ((unsigned char) ((v >> 8) & 0xFF));
    }
    std::vector<float> samples (65536);
    const AsioSampleFormat format (ASIOSTInt16LSB);
    format.toFloat (bytes.data(), samples.data(), 65536);
    format.fromFloat (samples.data(), back.data(), 65536);
    EXPECT_EQ (back, bytes);
}

// For DSD types, toFloat must write 0.0 into every sample even though the input bytes are not
// zero. fromFloat writes zeros into one byte per sample, 4 bytes for 4 samples.
TEST (AsioSampleConversion, LayoutsWeCannotPlayReadAsSilenceAndWriteOnlyTheirOwnBytes)
{
    for (auto type : {ASIOSTDSDInt8LSB1, ASIOSTDSDInt8MSB1, ASIOSTDSDInt8NER8})
    {
        const AsioSampleFormat format (type);
        EXPECT_FALSE (format.isHandled());
        const unsigned char in[4] = {0x12, 0x34, 0x56, 0x78};
        float samples[4] = {1, 1, 1, 1};
        format.toFloat (in, samples, 4);
        for (float s : samples)
            EXPECT_EQ (s, 0.0f);

        // The buffer is twice the sample count, so the last 4 bytes stay at 0x5A as guards.
        unsigned char out[8];
        std::fill (std::begin (out), std::end (out), 0x5A);
        format.fromFloat (samples, out, 4);
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ (out[i], i < 4 ? 0 : 0x5A) << "type " << type << " byte " << i;
    }

    // A code outside the standard: nothing is read, nothing is written.
    const AsioSampleFormat unknown (ASIOSampleType (77));
    // For an unknown code, both fromFloat and clear must leave every byte as it was, unlike the
    // DSD types, which write zeros.
    unsigned char out[4] = {0x5A, 0x5A, 0x5A, 0x5A};
    const float samples[2] = {0.5f, 0.5f};
    unknown.fromFloat (samples, out, 2);
    unknown.clear (out, 2);
    for (auto b : out)
        EXPECT_EQ (b, 0x5A);
}
} // namespace
