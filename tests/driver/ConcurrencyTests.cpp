// Requests that meet: two releases at once, a release against a rate change, two rate changes at
// once. Each round lets the requests go together from their own handles (as from two processes);
// afterwards the device must agree with itself and hold no watchdog it should not. Meant to run also
// in the sanitized builds, where a thread object released twice stops the run.
#include "DeviceAgreement.h"
#include "DriverFixture.h"

#include <vel/KernelHost.h>

#include <barrier>
#include <functional>
#include <thread>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

constexpr int rounds = 40;

class ConcurrencyTest : public DriverFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (start());
        for (auto& handle : handles)
            ASSERT_NE (handle = driver->openHandle(), 0u);
    }

    void TearDown() override
    {
        for (auto handle : handles)
            if (handle != 0)
                driver->machine().closeFile (handle);
        DriverFixture::TearDown();
    }

    void command (int who, std::uint32_t subCode, std::vector<std::uint32_t> arguments = {})
    {
        const auto reply =
            driver->send (handles[who], IOCTL_DEVICE_COMMAND, commandRecord (CMD_SET, subCode, arguments),
                          Bytes (deviceCommandRecordSize, 0));
        EXPECT_EQ (reply.status, STATUS_SUCCESS) << "sub-code " << subCode;
    }

    // Runs both together, released at one instant.
    static void together (const std::function<void()>& first, const std::function<void()>& second)
    {
        std::barrier start (2);
        std::thread other (
            [&]
            {
                start.arrive_and_wait();
                second();
            });
        start.arrive_and_wait();
        first();
        other.join();
    }

    std::uint32_t otherRate (std::uint32_t rate) { return rate == 44100 ? 96000 : 44100; }
    std::uint32_t rate() { return u32At (driver->getStatus().output, status::rate); }

    host::FileId handles[2]{};
};

TEST_F (ConcurrencyTest, TwoReleasesAtOnceStopTheWatchdogOnce)
{
    for (int round = 0; round < rounds && !HasFailure(); ++round)
    {
        command (0, SET_RATE, {otherRate (rate())}); // streaming again, with a new watchdog
        ASSERT_EQ (kernel::liveSystemThreads(), 1u) << "round " << round;
        together ([&] { command (0, SET_RELEASE); }, [&] { command (1, SET_RELEASE); });
        ASSERT_EQ (kernel::liveSystemThreads(), 0u) << "round " << round << ": a watchdog outlived the release";
    }
}

TEST_F (ConcurrencyTest, ReleaseAgainstRateChangeLeavesOneWatchdogOrNone)
{
    for (int round = 0; round < rounds && !HasFailure(); ++round)
    {
        const auto next = otherRate (rate());
        together ([&] { command (0, SET_RATE, {next}); }, [&] { command (1, SET_RELEASE); });
        ASSERT_LE (kernel::liveSystemThreads(), 1u) << "round " << round;
        command (0, SET_RELEASE);
        ASSERT_EQ (kernel::liveSystemThreads(), 0u) << "round " << round << ": a watchdog outlived the release";
    }
}

TEST_F (ConcurrencyTest, ReleaseAgainstPlugAndPlayStop)
{
    std::string error;
    for (int round = 0; round < rounds && !HasFailure(); ++round)
    {
        together ([&] { command (0, SET_RELEASE); },
                  [&] { EXPECT_TRUE (driver->machine().stopDevice (error)) << error; });
        ASSERT_EQ (kernel::liveSystemThreads(), 0u) << "round " << round;
        ASSERT_TRUE (driver->machine().startDevice (error)) << error;
        ASSERT_EQ (kernel::liveSystemThreads(), 1u) << "round " << round << ": the restart does not stream";
    }
}

TEST_F (ConcurrencyTest, TwoRateChangesAtOnceLeaveOneRateEverywhere)
{
    for (int round = 0; round < rounds && !HasFailure(); ++round)
    {
        together ([&] { command (0, SET_RATE, {44100}); }, [&] { command (1, SET_RATE, {96000}); });
        const auto views = rateViews (*driver);
        ASSERT_TRUE (views.agree()) << "round " << round << ": " << views.text();
        ASSERT_EQ (kernel::liveSystemThreads(), 1u) << "round " << round;
        command (0, SET_RATE, {48000});
    }
}

} // namespace
} // namespace vel::drivertest
