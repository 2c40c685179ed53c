// The request log, injected faults and unplugging, including requests from several threads at once.
#include "HeadsetRequests.h"

#include <gtest/gtest.h>

#include <thread>

namespace vel::usb
{
namespace
{

using test::rateBytes;
using test::requestIn;
using test::requestOut;

TEST (RequestLog, RecordsSetupDataAndResultInOrder)
{
    VirtualHeadset headset;
    // The false form of configure sends exactly one request, SET_CONFIGURATION. That is why the
    // two sets and the read bring the log to 4 entries.
    test::configure (headset, false);
    requestOut (headset, 0x22, 0x01, 0x0100, 0x01, rateBytes (96000));
    // 12345 is not an offered rate, so this stalls, yet its data is still logged.
    requestOut (headset, 0x22, 0x01, 0x0100, 0x82, rateBytes (12345));
    requestIn (headset, 0x80, 0x06, 0x0100, 0, 8);

    const auto log = headset.requestLog();
    ASSERT_EQ (log.size(), 4u);
    EXPECT_EQ (log[0].setup, (SetupPacket{0x00, 0x09, 1, 0, 0}));
    EXPECT_TRUE (log[0].data.empty());

    EXPECT_EQ (log[1].setup, (SetupPacket{0x22, 0x01, 0x0100, 0x01, 3}));
    EXPECT_EQ (log[1].data, rateBytes (96000));
    EXPECT_EQ (log[1].result, (ControlResult{ControlStatus::ok, 3}));

    EXPECT_EQ (log[2].data, rateBytes (12345)) << "refused requests keep what was sent";
    EXPECT_EQ (log[2].result.status, ControlStatus::stall);

    // For a device-to-host request the logged data is what the device returned, here the first 8
    // bytes of the device descriptor.
    EXPECT_EQ (log[3].data,
               std::vector<std::uint8_t> (headset.deviceDescriptor().begin(), headset.deviceDescriptor().begin() + 8));

    headset.clearRequestLog();
    EXPECT_TRUE (headset.requestLog().empty());
    EXPECT_EQ (headset.samplingFrequency (0x01), 96000u) << "clearing the log is not a reset";
}

TEST (RequestLog, KeepsOnlyTheNewestEntries)
{
    VirtualHeadset headset;
    // Each SET_ADDRESS is accepted because the headset is unconfigured, and wValue stays below
    // 128. The first 10 entries are dropped, so the front holds i = 10.
    const auto total = VirtualHeadset::maxLogEntries + 10;
    for (std::size_t i = 0; i < total; ++i)
        requestOut (headset, 0x00, 0x05, static_cast<std::uint16_t> (i % 100), 0);

    const auto log = headset.requestLog();
    ASSERT_EQ (log.size(), VirtualHeadset::maxLogEntries);
    EXPECT_EQ (log.front().setup.wValue, 10 % 100);
    EXPECT_EQ (log.back().setup.wValue, (total - 1) % 100);
}

TEST (RequestLog, ConcurrentRequestsAreAllAnsweredAndLogged)
{
    VirtualHeadset headset;
    test::configure (headset);
    // Clearing here drops the configure requests so that only the threads' requests are counted.
    headset.clearRequestLog();

    constexpr int threads = 4;
    constexpr int perThread = 500;
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back (
            [&headset, t]
            {
                // Even threads use endpoint 0x01 and odd threads 0x82, so two threads contend on
                // each endpoint.
                const auto endpoint = std::uint8_t (t % 2 == 0 ? 0x01 : 0x82);
                for (int i = 0; i < perThread; ++i)
                {
                    const auto rate = (i % 2 == 0) ? 44100u : 96000u;
                    EXPECT_TRUE (requestOut (headset, 0x22, 0x01, 0x0100, endpoint, rateBytes (rate)).succeeded());
                    // Only the length is checked, because another thread may change the rate
                    // between this thread's set and read.
                    EXPECT_EQ (requestIn (headset, 0xA2, 0x81, 0x0100, endpoint, 3).result.bytesTransferred, 3u);
                }
            });
    for (auto& w : workers)
        w.join();

    // 4 threads × 500 × 2 gives 4000 entries. The exact count shows nothing was lost, and it also
    // needs maxLogEntries to be at least 4000.
    EXPECT_EQ (headset.requestLog().size(), std::size_t (threads * perThread * 2));
}

//==============================================================================

class Faults : public ::testing::TestWithParam<ControlStatus>
{
protected:
    Faults() { test::configure (headset); }
    VirtualHeadset headset;
};

TEST_P (Faults, TheNextRequestsFailAndChangeNothing)
{
    // The next two requests, whatever they are, fail with the given status and 0 bytes. The third
    // is handled normally.
    headset.injectControlFaults (2, GetParam());

    EXPECT_EQ (requestOut (headset, 0x22, 0x01, 0x0100, 0x01, rateBytes (44100)), (ControlResult{GetParam(), 0}));
    const auto read = requestIn (headset, 0x80, 0x06, 0x0100, 0, 18);
    EXPECT_EQ (read.result, (ControlResult{GetParam(), 0}));
    EXPECT_EQ (headset.samplingFrequency (0x01), 48000u);

    EXPECT_TRUE (requestOut (headset, 0x22, 0x01, 0x0100, 0x01, rateBytes (44100)).succeeded());
    EXPECT_EQ (headset.samplingFrequency (0x01), 44100u);

    // The last three entries are the two faulted requests and the successful set. The faulted read
    // logs no data.
    const auto log = headset.requestLog();
    ASSERT_GE (log.size(), 3u);
    EXPECT_EQ (log[log.size() - 3].result.status, GetParam());
    EXPECT_EQ (log[log.size() - 2].result.status, GetParam());
    EXPECT_TRUE (log[log.size() - 2].data.empty()) << "a failed read returned nothing";
}

INSTANTIATE_TEST_SUITE_P (Kinds, Faults,
                          ::testing::Values (ControlStatus::stall, ControlStatus::error, ControlStatus::timeout),
                          [] (const auto& info) { return std::string (toString (info.param)); });

// Each round queues 4 timeouts, then calls again with a zero count, a negative count or ok. The
// next request succeeding shows that the second call cancels the queue rather than adding to it.
TEST (FaultControl, ZeroCountOrOkCancelsPendingFaults)
{
    VirtualHeadset headset;
    for (auto [count, kind] :
         {std::pair{0, ControlStatus::stall}, std::pair{-3, ControlStatus::error}, std::pair{5, ControlStatus::ok}})
    {
        headset.injectControlFaults (4, ControlStatus::timeout);
        headset.injectControlFaults (count, kind);
        EXPECT_TRUE (requestIn (headset, 0x80, 0x00, 0, 0, 2).result.succeeded()) << count;
    }
}

TEST (FaultControl, ShortHostDataStageIsAnError)
{
    VirtualHeadset headset;
    std::vector<std::uint8_t> twoBytes{0x44, 0xAC};
    // wLength promises 3 bytes but the host supplies 2, which is an error. A matching 2-byte
    // wLength instead stalls, as the audio tests show.
    const auto result = headset.control ({0x22, 0x01, 0x0100, 0x01, 3}, twoBytes);
    EXPECT_EQ (result.status, ControlStatus::error);
}

TEST (Unplug, EveryRequestFailsUntilReplugPowersUpAfresh)
{
    VirtualHeadset headset;
    test::configure (headset);
    requestOut (headset, 0x22, 0x01, 0x0100, 0x01, rateBytes (96000));
    requestOut (headset, 0x21, 0x01, 0x0200, 0x0200, test::volumeBytes (-1024));

    // The queued stall is not used while unplugged. Requests then fail with error and 0 bytes, and
    // state such as the configuration is kept until replug.
    headset.injectControlFaults (1, ControlStatus::stall);
    headset.unplug();
    EXPECT_FALSE (headset.isPlugged());
    EXPECT_EQ (requestIn (headset, 0x80, 0x06, 0x0100, 0, 18).result, (ControlResult{ControlStatus::error, 0}));
    EXPECT_EQ (requestOut (headset, 0x00, 0x09, 0, 0).status, ControlStatus::error);
    EXPECT_EQ (headset.configuration(), 1);

    // Replug resets the configuration, rate and volume to their power-up values, and the pending
    // stall hits the first request after it.
    headset.replug();
    EXPECT_TRUE (headset.isPlugged());
    EXPECT_EQ (headset.configuration(), 0);
    EXPECT_EQ (headset.samplingFrequency (0x01), 48000u);
    EXPECT_EQ (headset.volume(), 0);
    EXPECT_EQ (requestIn (headset, 0x80, 0x00, 0, 0, 2).result.status, ControlStatus::stall)
        << "a fault pending at unplug is still due";
    EXPECT_TRUE (requestIn (headset, 0x80, 0x00, 0, 0, 2).result.succeeded());
    // 9 entries: the 3 configure requests, the rate and volume sets, both failed requests while
    // unplugged and both after replug.
    EXPECT_EQ (headset.requestLog().size(), 9u) << "the log outlives the unplug";
}

} // namespace
} // namespace vel::usb
