// The period cutter on its own: deterministic, no driver.
#include "PeriodCutter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace vel::devicelink;
using vel::channel::linkFrameBytes;

namespace
{
// Frame f, channel c carries the sample f * 8 + c (plus an offset, to tell blocks apart).
std::vector<std::uint8_t> frames (int count, int first = 0)
{
    std::vector<std::uint8_t> bytes ((std::size_t) count * linkFrameBytes);
    for (int f = 0; f < count; ++f)
        for (int c = 0; c < asioChannels; ++c)
        {
            const auto sample = (std::int16_t) ((first + f) * 8 + c - 3000);
            bytes[(std::size_t) f * linkFrameBytes + 2 * c] = (std::uint8_t) sample;
            bytes[(std::size_t) f * linkFrameBytes + 2 * c + 1] = (std::uint8_t) ((std::uint16_t) sample >> 8);
        }
    return bytes;
}

struct CutterFixture : ::testing::Test
{
    std::unique_ptr<AsioBuffers> buffers = std::make_unique<AsioBuffers>();
    PeriodCutter cutter{*buffers, 240};
};
} // namespace

TEST_F (CutterFixture, PartialPeriodsWaitForTheNextBlock)
{
    struct Step
    {
        std::size_t bytes;
        int switches;
        std::size_t left;
    };
    // 166 then 84 frames: 3000 bytes available, one period of 2880 cut, 120 wait.
    const Step steps[] = {{1992, 0, 1992}, {1008, 1, 120}, {2760, 1, 0}, {5772, 2, 12}};
    const auto source = frames (1000);
    for (const auto& step : steps)
    {
        SCOPED_TRACE (step.bytes);
        ASSERT_TRUE (cutter.appendCapture (source.data(), step.bytes));
        EXPECT_EQ (cutter.cut ([] (int) {}), step.switches);
        EXPECT_EQ (cutter.captureSize(), step.left);
        // The playback block holds this exchange's periods only.
        EXPECT_EQ (cutter.playbackSize(), (std::size_t) step.switches * 2880);
    }
}

TEST_F (CutterFixture, DeinterleavesIntoAlternatingHalvesAndInterleavesTheOutputs)
{
    const auto block = frames (480);
    ASSERT_TRUE (cutter.appendCapture (block.data(), block.size()));
    std::vector<int> halves;
    cutter.cut (
        [&] (int half)
        {
            halves.push_back (half);
            const int firstFrame = halves.size() == 1 ? 0 : 240;
            for (int c = 0; c < asioChannels; ++c)
                for (int i = 0; i < 240; ++i)
                {
                    ASSERT_EQ (buffers->input[c][half][i], (std::int16_t) ((firstFrame + i) * 8 + c - 3000));
                    buffers->output[c][half][i] = (std::int16_t) -buffers->input[c][half][i];
                }
        });
    EXPECT_EQ (halves, (std::vector<int>{0, 1}));
    EXPECT_EQ (cutter.currentBufferIndex(), 0);

    ASSERT_EQ (cutter.playbackSize(), block.size());
    for (std::size_t i = 0; i < block.size(); i += 2)
    {
        const auto in = (std::int16_t) (block[i] | (block[i + 1] << 8));
        const auto out = (std::int16_t) (cutter.playback()[i] | (cutter.playback()[i + 1] << 8));
        ASSERT_EQ (out, (std::int16_t) -in) << "byte " << i;
    }
}

TEST_F (CutterFixture, RefusesWhatDoesNotFitAndCapsPlaybackAtOneWrite)
{
    EXPECT_FALSE (cutter.appendCapture (frames (1).data(), 0));
    const auto big = frames (7680);
    ASSERT_TRUE (cutter.appendCapture (big.data(), big.size())); // exactly the ring's capacity
    EXPECT_FALSE (cutter.appendCapture (big.data(), 12));
    EXPECT_EQ (cutter.cut ([] (int) {}), 32);
    // One AUDIO_WRITE carries at most 46068 bytes: fifteen whole periods, the rest is dropped.
    EXPECT_EQ (cutter.playbackSize(), 15u * 2880u);
    EXPECT_LE (cutter.playbackSize(), vel::channel::maxPlaybackBlockBytes);
}

TEST_F (CutterFixture, AnExchangeThatCutsNothingLeavesNothingToWrite)
{
    // The previous exchange's periods must never leave a second time: not after a block that
    // emptied the ring exactly, not after a new start.
    const auto period = frames (240);
    ASSERT_TRUE (cutter.appendCapture (period.data(), period.size()));
    EXPECT_EQ (cutter.cut ([] (int) {}), 1);
    EXPECT_EQ (cutter.captureSize(), 0u);
    EXPECT_EQ (cutter.playbackSize(), 2880u);

    EXPECT_EQ (cutter.cut ([] (int) {}), 0) << "a wake-up that read nothing";
    EXPECT_EQ (cutter.playbackSize(), 0u);

    ASSERT_TRUE (cutter.appendCapture (period.data(), period.size()));
    EXPECT_EQ (cutter.cut ([] (int) {}), 1);
    cutter.clearCapture();
    EXPECT_EQ (cutter.cut ([] (int) {}), 0) << "the first exchange after stop and start";
    EXPECT_EQ (cutter.playbackSize(), 0u);
}

TEST_F (CutterFixture, CaptureThatIsNotWholeFramesIsRefused)
{
    // A stray byte count would shift every later frame's channels until the next start.
    const auto block = frames (300);
    for (const std::size_t bytes : {1u, 11u, 13u, 2000u, 2881u})
    {
        SCOPED_TRACE (bytes);
        EXPECT_FALSE (cutter.appendCapture (block.data(), bytes));
        EXPECT_EQ (cutter.captureSize(), 0u);
    }
    ASSERT_TRUE (cutter.appendCapture (block.data(), 2880));
    EXPECT_EQ (cutter.cut ([] (int) {}), 1);
    EXPECT_EQ (buffers->input[5][0][239], (std::int16_t) (239 * 8 + 5 - 3000));
}
