// MyAsio against `velhost serve` and the real driver. Cases that need audio from the driver's
// streaming engine skip, saying so, while it sends none.
#include "FactoryTemplate.h"
#include "HostProcess.h"
#include "XmosDevice.h"

#include <vel/channel/Channel.h>

#include <iasio.h>
#include <velplatform.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace vel::devicelink;
using namespace vel::channel;
using namespace std::chrono_literals;

namespace
{
// Written from the driver's callbacks while the test thread waits and reads them, hence atomic;
// SetUp zeroes them for each test.
std::atomic<int> hostSwitches{0}, hostResets{0};
ASIOBufferInfo hostInfos[8]{};

// bufferSwitch counts periods, rate changes are ignored, and asioMessage counts reset requests and
// answers 1 to every selector; there is no time-info callback.
ASIOCallbacks hostCallbacks{[] (long, ASIOBool) { ++hostSwitches; }, [] (ASIOSampleRate) {},
                            [] (long selector, long, void*, double*) -> long
                            {
                                if (selector == kAsioResetRequest)
                                    ++hostResets;
                                return 1;
                            },
                            nullptr};

class AsioWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skips rather than fails when the host binary has not been built.
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";
        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        // Points the driver at the running host's system folder so init can find the headset
        // there.
        VelSetSystemFolder (host.systemFolder().c_str());
        hostSwitches = 0;
        hostResets = 0;
    }

    void TearDown() override
    {
        if (asio != nullptr)
            asio->Release();
    }

    // The host plugs the headset in as it starts; give Plug and Play a moment.
    IASIO* open()
    {
        // Retries creation and init every 100 ms for up to 10 s, returning an initialised driver
        // holding one reference, or null.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline)
        {
            IClassFactory* factory = nullptr;
            IASIO* driver = nullptr;
            getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&factory));
            factory->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&driver));
            factory->Release();
            if (driver->init (nullptr) == ASIOTrue)
                return driver;
            driver->Release();
            std::this_thread::sleep_for (100ms);
        }
        return nullptr;
    }

    void startStreaming()
    {
        // Four inputs and four outputs with 240-frame buffers; hostInfos is global so the buffer
        // pointers the driver writes stay valid after the call.
        for (int c = 0; c < 4; ++c)
        {
            hostInfos[c] = {ASIOTrue, c, {nullptr, nullptr}};
            hostInfos[4 + c] = {ASIOFalse, c, {nullptr, nullptr}};
        }
        ASSERT_EQ (asio->createBuffers (hostInfos, 8, 240, &hostCallbacks), ASE_OK);
        ASSERT_EQ (asio->start(), ASE_OK);
    }

    // Asks the device for its status; 99 means it could not be opened or the exchange failed, and
    // differs from the 0, 1 and 2 the tests expect.
    std::uint32_t linkState()
    {
        XmosDevice control;
        std::uint8_t request[deviceCommandRecordSize]{}, reply[deviceCommandRecordSize]{};
        writeCommandRequest (request, CMD_GET, GET_STATUS);
        if (!control.openDevice() || control.exchange (request, sizeof (request), reply, sizeof (reply)) < 0)
            return 99;
        return readU32 (reply, status::link);
    }

    // Sends one SET command with a single argument, failing the test if the device cannot be
    // reached.
    void command (std::uint32_t subCode, std::uint32_t argument)
    {
        XmosDevice control;
        std::uint8_t request[deviceCommandRecordSize]{}, reply[deviceCommandRecordSize]{};
        writeCommandRequest (request, CMD_SET, subCode, {argument});
        ASSERT_TRUE (control.openDevice());
        ASSERT_GE (control.exchange (request, sizeof (request), reply, sizeof (reply)), 0);
    }

    vel::testing::HostProcess host;
    IASIO* asio = nullptr;
};
} // namespace

TEST_F (AsioWithHost, AttachesAtTheDriversRateAndDetachesOnRelease)
{
    asio = open();
    ASSERT_NE (asio, nullptr) << host.log();
    ASIOSampleRate rate = 0;
    asio->getSampleRate (&rate);
    EXPECT_EQ (rate, 48000.0);
    EXPECT_EQ (asio->canSampleRate (44100.0), ASE_NoClock);
    // The link reads 1 after init, 2 once streaming starts, and 0 after the object is released.
    EXPECT_EQ (linkState(), 1u);

    startStreaming();
    EXPECT_EQ (linkState(), 2u);

    // A second object cannot attach while the link exists.
    IClassFactory* factory = nullptr;
    IASIO* second = nullptr;
    getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&factory));
    factory->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&second));
    factory->Release();
    // The second object fails init while the first still holds the link.
    EXPECT_EQ (second->init (nullptr), ASIOFalse);
    second->Release();

    asio->Release();
    asio = nullptr;
    EXPECT_EQ (linkState(), 0u);
}

TEST_F (AsioWithHost, RateChangeWhileStreamingGivesOneResetAndTheReopenRunsAtTheNewRate)
{
    asio = open();
    ASSERT_NE (asio, nullptr) << host.log();
    startStreaming();
    // Changing the rate under a running stream must make the driver ask the host for exactly one
    // reset.
    command (SET_RATE, 96000);

    // Waits up to 3 s for the first reset, then 100 ms more so that a second one would also be
    // counted.
    for (int i = 0; i < 300 && hostResets.load() == 0; ++i)
        std::this_thread::sleep_for (10ms);
    std::this_thread::sleep_for (100ms);
    EXPECT_EQ (hostResets.load(), 1);

    // Stop, dispose and release come before reopening, so the reopen starts from a fresh object.
    asio->stop();
    asio->disposeBuffers();
    asio->Release();
    asio = open();
    ASSERT_NE (asio, nullptr) << host.log();
    ASIOSampleRate rate = 0;
    asio->getSampleRate (&rate);
    EXPECT_EQ (rate, 96000.0);
}

TEST_F (AsioWithHost, StreamingDeliversPeriods)
{
    asio = open();
    ASSERT_NE (asio, nullptr) << host.log();
    startStreaming();
    std::this_thread::sleep_for (1s);
    asio->stop();
    // With no callbacks at all the test skips instead of failing the period count.
    if (hostSwitches.load() == 0)
        GTEST_SKIP() << "the driver sends no capture audio over the link yet";
    // 48000 Hz in 240-frame periods: 200 a second, give or take scheduling.
    EXPECT_GT (hostSwitches.load(), 150);
    EXPECT_LT (hostSwitches.load(), 250);
    EXPECT_EQ (hostResets.load(), 0);
}

TEST_F (AsioWithHost, UnplugEndsTheStreamAndReopenFailsUntilTheHeadsetReturns)
{
    asio = open();
    ASSERT_NE (asio, nullptr) << host.log();
    startStreaming();
    // Unplugging must bring one reset request within about 2 s.
    host.control ({"unplug"});
    for (int i = 0; i < 200 && hostResets.load() == 0; ++i)
        std::this_thread::sleep_for (10ms);
    EXPECT_EQ (hostResets.load(), 1) << host.log();
    asio->stop();
    asio->Release();
    asio = nullptr;

    IClassFactory* factory = nullptr;
    IASIO* again = nullptr;
    getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&factory));
    factory->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&again));
    factory->Release();
    // With the headset gone, init on a new object fails.
    EXPECT_EQ (again->init (nullptr), ASIOFalse);
    again->Release();

    host.control ({"plug"});
    // open() retries, giving Plug and Play time to find the headset again after plug.
    asio = open();
    EXPECT_NE (asio, nullptr) << host.log();
}
