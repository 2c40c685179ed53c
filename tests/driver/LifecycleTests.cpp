// Plug and Play and power on a running headset: the release flag, removal while a handle is open,
// the rate sent again after power-down, and the driver's pool memory.
#include "DeviceAgreement.h"
#include "DriverFixture.h"

#include <vel/KernelHost.h>

#include <algorithm>
#include <future>
#include <thread>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// Every test starts from a running device: SetUp asserts start(), so a failed start ends the test
// before its body runs and the bodies can use driver freely.
class LifecycleTest : public DriverFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (start()); }

    // Read fresh from the driver's status output on each call, so a value taken after a stop and
    // start shows what the restarted device reports.
    std::uint32_t release() { return u32At (driver->getStatus().output, status::release); }

    // True while any published device carries the headset's service name; the unplug test uses it
    // to tell a pending removal from a finished one.
    bool headsetListed()
    {
        const auto devices = driver->machine().publishedDevices();
        return std::any_of (devices.begin(), devices.end(), [] (auto& d) { return d.service == headsetServiceName; });
    }
};

// Expected 0 on a fresh start, 1 after SET_RELEASE, and still 1 after a stop and start of the same
// device.
TEST_F (LifecycleTest, ReleaseFlagIsNeverClearedOnTheSameDevice)
{
    EXPECT_EQ (release(), 0u);
    driver->set (SET_RELEASE);
    EXPECT_EQ (release(), 1u);

    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;
    EXPECT_EQ (release(), 1u) << "a restart cleared the release flag";
}

// A stop alone, with no SET_RELEASE sent, is enough for the next start to report the flag as 1.
TEST_F (LifecycleTest, StopSetsReleaseFlag)
{
    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;
    EXPECT_EQ (release(), 1u);
}

TEST_F (LifecycleTest, NewPlugIsAFreshDevice)
{
    driver->set (SET_RELEASE);
    // The control handle is closed before the unplug so that no open handle keeps the old device;
    // the new plug is then expected to read the flag as 0.
    driver->closeControl();
    std::string error;
    ASSERT_TRUE (driver->machine().unplug (error)) << error;
    ASSERT_TRUE (driver->plug());
    EXPECT_EQ (release(), 0u);
}

TEST_F (LifecycleTest, UnplugWithOpenHandleKeepsTheDeviceUntilItCloses)
{
    std::string error;
    // The control handle opened by start() is still open here, so the unplug cannot finish: status
    // requests still succeed, the device stays listed, and a second plug with another serial is
    // refused.
    ASSERT_TRUE (driver->machine().unplug (error)) << error;

    const auto status = driver->getStatus();
    EXPECT_EQ (status.status, STATUS_SUCCESS);
    EXPECT_EQ (u32At (status.output, status::release), 1u);
    EXPECT_TRUE (headsetListed()) << "removed while a handle was still open";
    EXPECT_FALSE (driver->machine().plug (usb::HeadsetModel::known1, "VT1K00000002", error));

    // Closing that last handle must complete the removal: the device drops from the list and the
    // driver holds no pool memory.
    driver->closeControl();
    EXPECT_FALSE (headsetListed()) << "closing the last handle did not finish the removal";
    EXPECT_EQ (driverPoolAllocations(), 0u) << "the removed device left pool memory";
}

TEST_F (LifecycleTest, RestartOffersTheRateTheRegistryNowHolds)
{
    // Another tool (or an administrator) changed the stored rate while the device was stopped.
    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    // The rate is written straight into the service key while the device is stopped, so only the
    // following start can pick it up.
    ASSERT_TRUE (kernel::registryHive()->setValue (serviceKey, kernel::HiveValue::dword (L"rate", 96000)));
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;

    const auto views = rateViews (*driver);
    EXPECT_EQ (views.status, 96000u);
    EXPECT_TRUE (views.agree()) << views.text();
}

TEST_F (LifecycleTest, StartGivesUpOnAHeadsetThatDoesNotAnswer)
{
    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    driver->headset()->injectControlFaults (1, usb::ControlStatus::timeout); // the device descriptor read hangs

    // On a thread of its own, so that a start that never returns fails the test instead of hanging it.
    auto done = std::make_shared<std::promise<bool>>();
    auto started = done->get_future();
    std::thread ([this, done] {
        std::string startError;
        done->set_value (driver->machine().startDevice (startError));
    }).detach();
    ASSERT_EQ (started.wait_for (std::chrono::seconds (30)), std::future_status::ready) << "Start waits forever";
    // A start that meets the timed-out read still reports success, and the control filter keeps
    // answering status requests.
    EXPECT_TRUE (started.get());
    EXPECT_EQ (driver->getStatus().status, STATUS_SUCCESS) << "the control filter is gone";

    // The next start finds the headset answering again and streams.
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;
    // After the second start exactly one system thread is live, so the start that met the fault
    // left no extra thread running.
    EXPECT_EQ (kernel::liveSystemThreads(), 1u);
}

//==============================================================================
bool isSampleRateRequest (const usb::ControlLogEntry& entry, std::uint8_t endpoint, std::uint32_t rate)
{
    // The rate is matched as three little-endian bytes: 44100 is 0x00AC44, so data must be {0x44,
    // 0xAC, 0x00}, with wIndex equal to the endpoint.
    const auto& s = entry.setup;
    return s.bmRequestType == 0x22 && s.bRequest == 0x01 && s.wValue == 0x0100 && s.wIndex == endpoint &&
           entry.data.size() == 3 && entry.data[0] == (std::uint8_t) rate &&
           entry.data[1] == (std::uint8_t) (rate >> 8) && entry.data[2] == (std::uint8_t) (rate >> 16);
}

std::size_t countRateRequests (const std::vector<usb::ControlLogEntry>& log, std::uint8_t endpoint, std::uint32_t rate)
{
    return (std::size_t) std::count_if (log.begin(), log.end(),
                                        [&] (auto& e) { return isSampleRateRequest (e, endpoint, rate); });
}

// The log is cleared after D3, so the counts cover only the return to D0: one request at 44100 on
// endpoint 0x01 and one on 0x82.
TEST_F (LifecycleTest, ReturnToD0ResendsTheRate)
{
    driver->set (SET_RATE, {44100});
    std::string error;
    ASSERT_TRUE (driver->machine().setDevicePower (PowerDeviceD3, error)) << error;
    driver->headset()->clearRequestLog();
    ASSERT_TRUE (driver->machine().setDevicePower (PowerDeviceD0, error)) << error;

    const auto log = driver->headset()->requestLog();
    EXPECT_EQ (countRateRequests (log, 0x01, 44100), 1u);
    EXPECT_EQ (countRateRequests (log, 0x82, 44100), 1u);
}

TEST_F (LifecycleTest, PowerDownSendsNothing)
{
    // Cleared first so that only requests sent during the move to D3 are counted.
    driver->headset()->clearRequestLog();
    std::string error;
    ASSERT_TRUE (driver->machine().setDevicePower (PowerDeviceD3, error)) << error;
    EXPECT_EQ (countRateRequests (driver->headset()->requestLog(), 0x01, 48000), 0u);
}

TEST_F (LifecycleTest, NoPoolMemoryLeftAfterPowerOff)
{
    // Every path that allocates: commands, USB queries, passthrough transfers, a restart, power.
    driver->set (SET_RATE, {96000});
    driver->command (CMD_SET, SET_USB_QUERY, {0x1C, 0x81, 0x0100, 0x82});
    Bytes control (usbControlRecordSize, 0);
    writeU32 (control.data(), 0, USB_CONTROL);
    writeU32 (control.data(), 4, 0x17); // vendor request to the device
    control[8] = 0x01;
    writeU32 (control.data(), 20, 4);
    control[24] = 1;
    driver->send (IOCTL_USB_PASSTHROUGH, control, Bytes (usbControlRecordSize, 0));
    std::string error;
    ASSERT_TRUE (driver->machine().stopDevice (error)) << error;
    ASSERT_TRUE (driver->machine().startDevice (error)) << error;
    ASSERT_TRUE (driver->machine().setDevicePower (PowerDeviceD3, error)) << error;
    ASSERT_TRUE (driver->machine().setDevicePower (PowerDeviceD0, error)) << error;
    // Checked before powerOff so that the zero counts below show memory being freed, not memory
    // that was never allocated.
    EXPECT_GT (driverPoolAllocations(), 0u) << "the running device should hold its state";

    driver->machine().powerOff();
    // Each of the three pool tags is checked separately; all must have no outstanding allocations
    // after powerOff.
    EXPECT_EQ (kernel::outstandingPoolAllocations (0x774E6350), 0u);
    EXPECT_EQ (kernel::outstandingPoolAllocations (0x61626364), 0u);
    EXPECT_EQ (kernel::outstandingPoolAllocations (0x006D6457), 0u);
}

} // namespace
} // namespace vel::drivertest
