#include "HeldFloor.h"

#include <gtest/gtest.h>

#include <vector>

namespace vel::denoise
{
namespace
{
constexpr double frameRate = 200.0;

// Four one-bin bands and one of four bins, fed a steady shape for two seconds.
class HeldFloorAfterSpeech : public ::testing::Test
{
protected:
    void SetUp() override
    {
        floor.prepare ({0, 1, 2, 3, 4, 8}, frameRate);
        for (int i = 0; i < 400; ++i)
            floor.apply (shape.data(), out.data());
    }

    HeldFloor floor;
    std::vector<float> shape {0.9f, 0.9f, 0.9f, 0.9f, 0.9f};
    std::vector<float> out = std::vector<float> (5, 0.0f);
};

TEST_F (HeldFloorAfterSpeech, FillsABandTheFrameLost)
{
    auto frame = shape;
    frame[2] = 0.05f;
    floor.apply (frame.data(), out.data());
    EXPECT_GT (out[2], 0.75f); // near its neighbours, less what the hole takes from the mean
    for (size_t b = 0; b < frame.size(); ++b)
        EXPECT_GE (out[b], frame[b]);
}

TEST_F (HeldFloorAfterSpeech, SinksWithAPause)
{
    const std::vector<float> pause (5, 0.02f);
    floor.apply (pause.data(), out.data());
    for (float v : out)
        EXPECT_NEAR (v, 0.02f, 1.0e-3f);
}

TEST (HeldFloor, KeepsWhatABandUsuallyHasAboveTheRest)
{
    HeldFloor floor;
    floor.prepare ({0, 1, 2}, frameRate);
    const std::vector<float> shape {0.8f, 0.2f};
    std::vector<float> out (2);
    for (int i = 0; i < 400; ++i)
        floor.apply (shape.data(), out.data());
    const std::vector<float> pause (2, 0.0f);
    floor.apply (pause.data(), out.data());
    EXPECT_NEAR (out[0], 0.3f, 0.02f); // 0.8 above the shifted mean of 0.5
    EXPECT_EQ (out[1], 0.0f);
}
} // namespace
} // namespace vel::denoise
