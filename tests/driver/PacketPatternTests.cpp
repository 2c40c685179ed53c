// The headphone transfers mirror the microphone transfers packet for packet: the same number of
// packets, each twice as long (stereo for mono), whatever pattern the rate or a short packet gives.
#include "StreamingFixture.h"

#include <numeric>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

class PacketPatternTest : public StreamingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (startVirtual());
        setMicrophone (rampSample);
        setSwitch (SET_SWITCH_MONITOR, true);
    }

    std::vector<ULONG> audiblePacketLengths()
    {
        std::vector<ULONG> lengths;
        for (auto& transfer : tap->transfers())
            if (!transfer.silent())
                lengths.insert (lengths.end(), transfer.packetLengths.begin(), transfer.packetLengths.end());
        return lengths;
    }
};

TEST_F (PacketPatternTest, At44100EveryTenPacketsCarry441Frames)
{
    driver->set (SET_RATE, {44100});
    advanceMs (20);
    tap->clear();
    advanceMs (100);

    const auto lengths = audiblePacketLengths();
    ASSERT_GE (lengths.size(), 80u);
    for (auto length : lengths)
        ASSERT_TRUE (length == 44 * 4 || length == 45 * 4) << "a packet of " << length << " bytes";
    for (std::size_t i = 0; i + 10 <= lengths.size(); ++i)
        ASSERT_EQ (std::accumulate (lengths.begin() + (long) i, lengths.begin() + (long) i + 10, 0u), 441u * 4)
            << "ten packets from " << i;

    const auto left = channelOf (tap->audibleSamples(), 2, 0);
    EXPECT_TRUE (continuesRamp (left)) << "frames lost or repeated on the way";
}

class PacketCountTest : public PacketPatternTest, public ::testing::WithParamInterface<std::uint32_t>
{
};

TEST_P (PacketCountTest, OutputTransfersHaveTheCapturePacketCount)
{
    const auto usbbuf = GetParam();
    driver->set (SET_USBBUF, {usbbuf});
    advanceMs (60); // transfers already queued finish with the old count
    tap->clear();
    advanceMs (60);

    std::size_t audible = 0;
    for (auto& transfer : tap->transfers())
    {
        EXPECT_EQ (transfer.packetLengths.size(), usbbuf);
        for (auto length : transfer.packetLengths)
            EXPECT_EQ (length, 192u);
        audible += transfer.silent() ? 0 : 1;
    }
    EXPECT_GE (audible, 60 / usbbuf - 2);
    EXPECT_TRUE (continuesRamp (channelOf (tap->audibleSamples(), 2, 0)));
}

INSTANTIATE_TEST_SUITE_P (PacketPattern, PacketCountTest, ::testing::Values (1u, 3u, 8u));

TEST_F (PacketPatternTest, ShortCapturePacketGivesAShortOutputPacket)
{
    driver->set (SET_USBBUF, {8});
    advanceMs (60);
    tap->clear();
    driver->headset()->injectStreamFaults (usb::StreamFault::shortPacket, 1);
    advanceMs (80);

    int shortTransfers = 0;
    for (auto& transfer : tap->transfers())
    {
        ASSERT_EQ (transfer.packetLengths.size(), 8u);
        const std::vector<ULONG> full (8, 192);
        auto halved = full;
        halved.back() = 96; // the headset sent 24 of 48 frames in its last packet
        if (transfer.packetLengths == halved)
            ++shortTransfers;
        else
            EXPECT_EQ (transfer.packetLengths, full);
    }
    EXPECT_EQ (shortTransfers, 1);
    EXPECT_TRUE (continuesRamp (channelOf (tap->audibleSamples(), 2, 0))) << "the short packet was padded or cut";
}

TEST_F (PacketPatternTest, OddCapturePacketLosesItsHalfSampleAndNothingElse)
{
    advanceMs (60);
    tap->clear();
    driver->headset()->injectStreamFaults (usb::StreamFault::oddPacket, 1);
    advanceMs (60);

    for (auto& transfer : tap->transfers())
    {
        for (auto length : transfer.packetLengths)
            ASSERT_EQ (length % 4, 0u) << "an output packet carries part of a stereo frame";
    }
    // The ramp loses the one sample the stray byte was half of, and is whole on both sides of it.
    const auto left = channelOf (tap->audibleSamples(), 2, 0);
    int jumps = 0;
    for (std::size_t i = 1; i < left.size(); ++i)
        if (left[i] != (std::int16_t) (left[i - 1] % 20000 + 1))
        {
            ++jumps;
            EXPECT_EQ (left[i], (std::int16_t) ((left[i - 1] + 1) % 20000 + 1)) << "more than the half sample was lost";
        }
    EXPECT_EQ (jumps, 1);
}

} // namespace
} // namespace vel::drivertest
