// The control device against a running host: discovery, open and close, device commands.
#include "HostProcess.h"
#include "XmosDevice.h"

#include <vel/channel/Channel.h>

#include <velplatform.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <thread>

using namespace vel::channel;
using vel::devicelink::XmosDevice;
using vel::testing::HostProcess;
using vel::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace
{

using Record = std::array<std::uint8_t, deviceCommandRecordSize>;

// Sends one command record and returns what exchange returns; the tests read 1 as success, -1 as a
// device not open and -2 as a failed call. The reply is zeroed first so fields the exchange leaves
// untouched read as zero.
int command (XmosDevice& device, std::uint32_t opcode, std::uint32_t subCode, Record& reply)
{
    Record request{};
    writeCommandRequest (request.data(), opcode, subCode);
    reply.fill (0);
    return device.exchange (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size());
}

// Counts this process's open descriptors; the directory iterator's own descriptor is included each
// time, so differences between two counts still show handles opened or closed.
std::size_t openDescriptorCount()
{
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator ("/proc/self/fd"))
        ++count;
    return count;
}

class XmosDeviceWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // GTEST_SKIP ends SetUp and skips the test when the velhost binary is missing.
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";

        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        // Points the platform layer at this host's system folder before any device is opened.
        VelSetSystemFolder (host.systemFolder().c_str());
    }

    // The host plugs the headset in as it starts; give Plug and Play a moment to publish it.
    bool openWhenPresent (XmosDevice& device)
    {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Retries every 50 ms for up to 10 seconds.
        while (!device.openDevice())
        {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            std::this_thread::sleep_for (50ms);
        }
        return true;
    }

    HostProcess host;
};

} // namespace

TEST (XmosDeviceWithoutHost, OpenFailsAndNothingIsSent)
{
    TemporaryFolder empty;
    // An empty system folder has no host to find, so every call below must fail.
    VelSetSystemFolder (empty.path().c_str());

    XmosDevice device;
    EXPECT_FALSE (device.openDevice());
    EXPECT_FALSE (device.isOpen());
    EXPECT_FALSE (device.closeDevice());

    Record reply{};
    EXPECT_EQ (command (device, CMD_GET, GET_STATUS, reply), -1);

    std::uint8_t data[usbControlRecordSize] = {};
    // Passthrough and control transfers also return -1 on a device that never opened.
    EXPECT_EQ (device.passthrough (data, 64, data, 64), -1);
    EXPECT_EQ (device.controlTransfer (8, 6, 0x100, 0, 18, data, 1), -1);
}

TEST_F (XmosDeviceWithHost, ExchangeBeforeOpenReturnsMinusOne)
{
    XmosDevice device;
    Record reply{};
    // A running host is not enough: exchange needs openDevice first.
    EXPECT_EQ (command (device, CMD_GET, GET_STATUS, reply), -1);
}

TEST_F (XmosDeviceWithHost, FindsTheHeadsetWithDefaultSettings)
{
    XmosDevice device;
    ASSERT_TRUE (openWhenPresent (device)) << host.log();
    EXPECT_TRUE (device.isOpen());

    Record reply{};
    ASSERT_EQ (command (device, CMD_GET, GET_STATUS, reply), 1);
    EXPECT_NE (readU32 (reply.data(), status::idVendor), 0u);
    EXPECT_NE (readU32 (reply.data(), status::idProduct), 0u);
    // A host started without a model is expected to report 48000, 5, 128 and zero release and link
    // flags.
    EXPECT_EQ (readU32 (reply.data(), status::rate), 48000u);
    EXPECT_EQ (readU32 (reply.data(), status::usbbuf), 5u);
    EXPECT_EQ (readU32 (reply.data(), status::asiobuf), 128u);
    EXPECT_EQ (readU32 (reply.data(), status::release), 0u);
    EXPECT_EQ (readU32 (reply.data(), status::link), 0u);

    EXPECT_TRUE (device.closeDevice());
    EXPECT_FALSE (device.isOpen());
    // After closing, exchange fails again just as before the open.
    EXPECT_EQ (command (device, CMD_GET, GET_STATUS, reply), -1);
}

TEST_F (XmosDeviceWithHost, OpeningTwiceClosesTheFirstHandle)
{
    XmosDevice device;
    const auto before = openDescriptorCount();
    ASSERT_TRUE (openWhenPresent (device)) << host.log();
    const auto afterFirst = openDescriptorCount();

    // Opening an open device again must leave the descriptor count unchanged, showing the first
    // handle was closed.
    ASSERT_TRUE (device.openDevice());
    EXPECT_EQ (openDescriptorCount(), afterFirst);

    Record reply{};
    EXPECT_EQ (command (device, CMD_GET, GET_STATUS, reply), 1);

    device.closeDevice();
    // Closing returns the count to what it was before the first open.
    EXPECT_EQ (openDescriptorCount(), before);
}

TEST_F (XmosDeviceWithHost, PassthroughReportsPipesAndRoutingMatrix)
{
    XmosDevice device;
    ASSERT_TRUE (openWhenPresent (device)) << host.log();

    std::array<std::uint8_t, passthroughRecordSize> request{};
    std::array<std::uint8_t, passthroughRecordSize> reply{};
    // Prefilled with 0xEE so a first word of 0 or 1 shows the reply was really written.
    reply.fill (0xEE);
    writeU32 (request.data(), 0, USB_PIPES_PRESENT);
    ASSERT_EQ (device.passthrough (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()), 0);
    EXPECT_LE (readU32 (reply.data(), 0), 1u);

    // An opcode the driver does not know fails and reaches us as -2.
    writeU32 (request.data(), 0, 99);
    EXPECT_EQ (device.passthrough (request.data(), (DWORD) request.size(), reply.data(), (DWORD) reply.size()), -2);
}

TEST_F (XmosDeviceWithHost, UnplugEndsTheConversation)
{
    XmosDevice device;
    ASSERT_TRUE (openWhenPresent (device)) << host.log();

    const auto unplugged = host.control ({"unplug"});
    ASSERT_EQ (unplugged.exitCode, 0) << unplugged.out << unplugged.err;

    // The owner's monitor treats a failed call or a set release flag as the headset being lost.
    bool lost = false;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls every 20 ms for up to 5 seconds until a call fails with -2 or the status reports a set
    // release flag; the zeroed reply keeps a failed call from reading a stale flag.
    while (!lost && std::chrono::steady_clock::now() < deadline)
    {
        Record reply{};
        const int result = command (device, CMD_GET, GET_STATUS, reply);
        lost = result == -2 || readU32 (reply.data(), status::release) > 0;
        if (!lost)
            std::this_thread::sleep_for (20ms);
    }
    EXPECT_TRUE (lost);

    device.closeDevice();
    // Once unplugged, the headset can no longer be found.
    EXPECT_FALSE (device.openDevice());
}
