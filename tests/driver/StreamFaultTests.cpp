// The stream in real time, where the bus's completions meet the driver's requests at any moment: a
// halted microphone endpoint, transfers that fail, a headset that keeps failing, and a rate change
// in the middle of a transfer. The microphone plays a ramp and the monitor puts it on the
// headphones, so the samples lost show as a jump in the ramp the headphones get: that jump is the
// gap a user hears.
#include "DebugLines.h"
#include "DriverFixture.h"
#include "HeadphoneTap.h"
#include "StreamingFixture.h"

#include <vel/KernelHost.h>

#include <algorithm>
#include <cstdio>
#include <mutex>
#include <regex>
#include <thread>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;
using namespace std::chrono_literals;

constexpr std::uint64_t rampLength = 20000; // rampSample repeats after this many samples

class StreamFaultTest : public DriverFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (start());
        for (auto& record : kernel::deviceInterfaces())
            if (record.enabled && record.referenceString == std::wstring (controlReferenceString))
                tap = std::make_unique<HeadphoneTap> (record.physicalDeviceObject);
        ASSERT_NE (tap, nullptr);
        driver->headset()->setMicrophoneSource (std::make_shared<PatternMicrophone> (rampSample));
        driver->set (SET_SWITCH_MONITOR, {1});
        std::this_thread::sleep_for (100ms);
        ASSERT_TRUE (streaming()) << "no ramp on the headphones before the fault";
        driver->headset()->clearRequestLog();
        tap->clear();
    }

    void TearDown() override
    {
        // The tap goes before the machine whose controller it taps, and only once the released
        // device has every transfer back, so that none is passing it.
        if (driver != nullptr)
            driver->set (SET_RELEASE, {1});
        tap.reset();
        DriverFixture::TearDown();
    }

    std::vector<std::int16_t> heard() { return channelOf (tap->audibleSamples(), 2, 0); }

    // The ramp reached the headphones, unbroken, over the last 50 ms.
    bool streaming()
    {
        tap->clear();
        std::this_thread::sleep_for (50ms);
        const auto left = heard();
        return left.size() >= 1000 && continuesRamp (left);
    }

    // Microphone samples that never reached the headphones: the sum of the ramp's forward jumps.
    static std::uint64_t lostSamples (const std::vector<std::int16_t>& left)
    {
        std::uint64_t lost = 0;
        for (std::size_t i = 1; i < left.size(); ++i)
        {
            const auto step = ((std::uint64_t) left[i] + rampLength - (std::uint64_t) left[i - 1]) % rampLength;
            if (step != 1)
                lost += (step + rampLength - 1) % rampLength;
        }
        return lost;
    }

    std::size_t pipeResets()
    {
        const auto log = driver->headset()->requestLog();
        return (std::size_t) std::count_if (log.begin(), log.end(),
                                            [] (auto& e) {
                                                return e.setup.bmRequestType == 0x02 && e.setup.bRequest == 0x01 &&
                                                       e.setup.wValue == 0 && e.setup.wIndex == 0x82;
                                            });
    }

    void report (const char* what, std::uint64_t lost)
    {

        const double ms = (double) lost / 48.0;
        RecordProperty ("gap_ms", std::to_string (ms));
        std::printf ("[ gap      ] %s: %llu samples lost, %.1f ms at 48 kHz, %zu pipe resets\n", what,
                     (unsigned long long) lost, ms, pipeResets());
    }

    std::unique_ptr<HeadphoneTap> tap;
};

TEST_F (StreamFaultTest, HaltedMicrophoneIsResetAndTheSoundComesBack)
{
    driver->headset()->injectStreamFaults (usb::StreamFault::stall, 1);
    std::this_thread::sleep_for (300ms);
    const auto left = heard();

    EXPECT_FALSE (driver->headset()->captureHalted()) << "the halt was never cleared";
    EXPECT_TRUE (streaming()) << "the sound did not come back";
    EXPECT_GE (pipeResets(), 1u);
    EXPECT_LE (pipeResets(), 3u) << "one halt, reset again and again";
    report ("halted microphone", lostSamples (left));
}

TEST_F (StreamFaultTest, FailedTransfersBringTheSoundBackWithinAFewTransfers)
{
    driver->headset()->injectStreamFaults (usb::StreamFault::failed, 3);
    std::this_thread::sleep_for (300ms);
    const auto left = heard();

    EXPECT_TRUE (streaming()) << "the sound did not come back";
    report ("three failed transfers", lostSamples (left));
}

TEST_F (StreamFaultTest, AHeadsetThatKeepsFailingIsResetOnlyABoundedNumberOfTimes)
{
    driver->headset()->injectStreamFaults (usb::StreamFault::failed, 100000);
    std::this_thread::sleep_for (600ms);
    const auto resets = pipeResets();
    EXPECT_GE (resets, 1u);
    EXPECT_LE (resets, 8u) << "the driver resets a failing headset without end";

    driver->headset()->injectStreamFaults (usb::StreamFault::none, 0);
    std::this_thread::sleep_for (100ms);
    EXPECT_TRUE (streaming()) << "the sound did not come back once the headset stopped failing";
    EXPECT_EQ (kernel::liveSystemThreads(), 1u);
}

TEST_F (StreamFaultTest, ABurstOfFailedTransfersIsLoggedAtALimitedRateWithEveryFailureCounted)
{
    DebugLines debug;
    const auto waitForTheFaultsToBeTaken = [&] {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (driver->headset()->pendingStreamFaultCount() > 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for (5ms);
        return driver->headset()->pendingStreamFaultCount() == 0;
    };

    constexpr std::size_t burst = 400;
    const auto began = std::chrono::steady_clock::now();
    driver->headset()->injectStreamFaults (usb::StreamFault::failed, (int) burst);
    ASSERT_TRUE (waitForTheFaultsToBeTaken());
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - began).count();
    const auto duringTheBurst = debug.containing ("microphone transfer failed").size();
    EXPECT_GE (duringTheBurst, 1u) << "failed transfers went unlogged";
    EXPECT_LE (duringTheBurst, (std::size_t) seconds + 1) << "more than one line a second in " << seconds << " s";

    // One failure once the limiter lets the next line out: it tells how many were held back.
    std::this_thread::sleep_for (1100ms);
    driver->headset()->injectStreamFaults (usb::StreamFault::failed, 1);
    ASSERT_TRUE (waitForTheFaultsToBeTaken());
    std::this_thread::sleep_for (50ms);
    const auto lines = debug.containing ("microphone transfer failed");
    ASSERT_EQ (lines.size(), duringTheBurst + 1);

    std::size_t reported = 0;
    std::size_t heldBack = 0;
    const std::regex shape (R"(, (\d+) in a row; (\d+) more not shown)");
    for (auto& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE (std::regex_search (line, match, shape)) << line;
        heldBack += std::stoul (match[2]);
        reported += 1 + std::stoul (match[2]);
    }
    EXPECT_GT (heldBack, 0u);
    // Every failed transfer is counted once; a transfer that took its fault but was then aborted by a
    // pipe reset (at most eight resets of five transfers) was cancelled rather than failed.
    EXPECT_LE (reported, burst + 1);
    EXPECT_GE (reported, burst + 1 - 8 * 5);
    EXPECT_LE (debug.containing ("microphone pipe reset").size(), (std::size_t) seconds + 2);
}

// A controller gives a cancelled transfer back only once the frames it already scheduled for it have
// run out. A stop that stopped waiting would let the device go, and its transfers' IRPs be freed,
// while the bus still holds them.
TEST_F (StreamFaultTest, AStopWaitsForTransfersTheBusIsSlowToGiveBack)
{
    DebugLines debug;
    driver->headset()->setCancelLatency (3s);
    std::string error;
    const auto began = std::chrono::steady_clock::now();
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    const auto took = std::chrono::steady_clock::now() - began;
    EXPECT_GE (took, 2500ms) << "the stop returned while the bus still held cancelled transfers";
    EXPECT_FALSE (debug.containing ("has not given back cancelled transfers").empty())
        << "a long wait for the bus went unlogged";

    driver->headset()->setCancelLatency (0ms);
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;
    std::this_thread::sleep_for (100ms);
    EXPECT_TRUE (streaming()) << "no sound after the device started again";
}

TEST_F (StreamFaultTest, AfterARateChangeNoPacketOfTheOldRateIsPlayed)
{
    for (int round = 0; round < 20 && !HasFailure(); ++round)
    {
        driver->set (SET_RATE, {44100});
        std::this_thread::sleep_for (std::chrono::milliseconds (10 + round % 7));
        driver->set (SET_RATE, {48000});
        tap->clear(); // the streamers have restarted; what comes now is of the new stream
        std::this_thread::sleep_for (15ms);
        for (auto& transfer : tap->transfers())
        {
            if (transfer.silent())
                continue;
            for (auto length : transfer.packetLengths)
                ASSERT_EQ (length, 192u) << "round " << round << ": a 44100 Hz packet played at 48000 Hz";
        }
    }
}

} // namespace
} // namespace vel::drivertest
