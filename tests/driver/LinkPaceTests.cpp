// The audio link's playback keeps pace with the packets: a client that answers each capture block
// in time is heard one transfer after the microphone, an answer that came too late does not hold
// every later one back for the rest of the run, blocks a client queues on purpose are kept, and a
// client that cuts the capture into periods of its own streams without a gap.
//
// The microphone plays a ramp and the client sends it back, so each sample that reaches the capture
// endpoint says how long after the microphone it got there: the "lag" below, in frames, up to a
// constant that is the same for a whole test.
#include "StreamingFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

constexpr std::size_t periodFrames = 240; // an ASIO host's period, and one transfer at 48 kHz, usbbuf 5
constexpr long rampLength = 20000;

// Cuts what it reads into whole periods and answers each with its microphone on channels 0 and 1,
// all periods of one read in one write, as the ASIO driver object does.
class EchoClient
{
public:
    std::vector<std::int16_t> answer (const std::vector<std::int16_t>& capture)
    {
        pending.insert (pending.end(), capture.begin(), capture.end());
        std::vector<std::int16_t> out;
        const std::size_t periodSamples = periodFrames * linkChannels;
        std::size_t at = 0;
        for (; pending.size() - at >= periodSamples; at += periodSamples)
            for (std::size_t frame = 0; frame < periodFrames; ++frame)
            {
                const auto mic = pending[at + frame * linkChannels];
                out.insert (out.end(), {mic, mic, 0, 0, 0, 0});
            }
        pending.erase (pending.begin(), pending.begin() + (std::ptrdiff_t) at);
        return out;
    }

private:
    std::vector<std::int16_t> pending;
};

// Per endpoint sample that carries the ramp: its index less the ramp index it carries.
std::vector<long> lags (const std::vector<std::int16_t>& left)
{
    std::vector<long> out;
    for (std::size_t e = 0; e < left.size(); ++e)
        if (left[e] != 0)
            out.push_back ((((long) e - (left[e] - 1)) % rampLength + rampLength) % rampLength);
    return out;
}

std::set<long> distinctLags (const std::vector<std::int16_t>& left, std::size_t from, std::size_t to)
{
    const std::vector<std::int16_t> part (left.begin() + (std::ptrdiff_t) from, left.begin() + (std::ptrdiff_t) to);
    std::set<long> out;
    for (std::size_t e = 0; e < part.size(); ++e)
        if (part[e] != 0)
            out.insert ((((long) (from + e) - (part[e] - 1)) % rampLength + rampLength) % rampLength);
    return out;
}

// Endpoint samples from the first one the client sent back.
std::vector<std::int16_t> fromFirstAnswer (const std::vector<std::int16_t>& left)
{
    const auto first = std::find_if (left.begin(), left.end(), [] (auto s) { return s != 0; });
    return {first, left.end()};
}

class LinkPaceTest : public StreamingFixture
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (startVirtual());
        setMicrophone (rampSample);
    }

    // Starts the link with the capture pin running for `seconds`; the first read empties the link.
    void startLink (double seconds)
    {
        const auto rate = u32At (driver->getStatus().output, status::rate);
        capture = runCapturePin ((int) (seconds * 10) + 2, rate / 10 * 4); // 100 ms frames
        ASSERT_NE (capture, nullptr);
        id = attachAndStart();
        read (id);
    }

    // One turn of the client: what came since its last turn, answered at once.
    void exchange()
    {
        const auto out = client.answer (read (id));
        if (!out.empty())
        {
            EXPECT_EQ (write (id, out), STATUS_SUCCESS);
        }
    }

    void turns (int transfers, int transferMs = 5)
    {
        for (int i = 0; i < transfers; ++i)
        {
            advanceMs (transferMs);
            exchange();
        }
    }

    std::vector<std::int16_t> endpointLeft() { return channelOf (capture->capturedSamples(), 2, 0); }

    KsPin* capture = nullptr;
    std::uint32_t id = 0;
    EchoClient client;
};

TEST_F (LinkPaceTest, AClientThatMissedATurnIsHeardOneTransferLaterAgainFromItsNextAnswer)
{
    startLink (0.7);
    turns (60); // longer than a window of the driver's, which sees the client answer in lockstep
    const auto before = endpointLeft().size();

    advanceMs (10); // the client sleeps through a whole transfer
    exchange();     // and answers both at once
    turns (20);

    const auto left = endpointLeft();
    const auto heard = fromFirstAnswer (left);
    ASSERT_GT (heard.size(), 30 * periodFrames);
    const auto lagBefore = distinctLags (left, left.size() - heard.size(), before);
    ASSERT_EQ (lagBefore.size(), 1u) << "the client answered every turn in time until then";
    EXPECT_EQ (distinctLags (left, before + 2 * periodFrames, left.size()), lagBefore)
        << "the late answer held every later one back";
    EXPECT_EQ (std::count (heard.begin(), heard.end(), 0), (long) periodFrames)
        << "only the packet the client missed may be silent";
}

TEST_F (LinkPaceTest, AnAnswerWrittenAfterItsPacketStopsDelayingTheRestWithinAWindow)
{
    startLink (1.2);
    turns (20);
    const auto before = endpointLeft().size();

    // The client reads in time but its answer comes after the next packet: the packet goes by
    // silent and, as long as nothing is dropped, every later answer is heard a transfer later.
    advanceMs (5);
    const auto late = client.answer (read (id));
    advanceMs (5);
    EXPECT_EQ (write (id, late), STATUS_SUCCESS);
    exchange();
    turns (198);

    const auto left = endpointLeft();
    const auto heard = fromFirstAnswer (left);
    const auto lagBefore = distinctLags (left, left.size() - heard.size(), before);
    ASSERT_EQ (lagBefore.size(), 1u);
    EXPECT_EQ (distinctLags (left, left.size() - 48 * 200, left.size()), lagBefore)
        << "a second after the late answer, the answers still came a transfer late";
    const auto ramp = lags (left);
    EXPECT_EQ (std::count (heard.begin(), heard.end(), 0), (long) periodFrames)
        << "only the packet the answer missed may be silent";
    EXPECT_EQ (std::set<long> (ramp.begin(), ramp.end()).size(), 2u)
        << "the late block was heard late for a while, then one block was left out, once";
}

TEST_F (LinkPaceTest, AClientLateAgainAndAgainKeepsTheSlackThatAbsorbsIt)
{
    startLink (1.7);
    turns (60);
    const auto before = endpointLeft().size();

    // Every 100 ms the client sleeps through a transfer, as on a busy machine. Once the late block
    // is kept, each later lapse finds it: only the first ones may leave a packet silent.
    for (int lapse = 0; lapse < 12; ++lapse)
    {
        advanceMs (10);
        exchange();
        turns (18);
    }

    const auto left = endpointLeft();
    const std::vector<std::int16_t> after (left.begin() + (std::ptrdiff_t) before, left.end());
    EXPECT_LE (std::count (after.begin(), after.end(), 0), (long) (2 * periodFrames))
        << "the lapses kept making packets go by silent";
}

TEST_F (LinkPaceTest, BlocksAClientQueuesOnPurposeAreKept)
{
    startLink (1.2);
    // Two periods ahead of the first answer, then one answer per turn, never late.
    EXPECT_EQ (write (id, constantFrames (2 * periodFrames, {30000, 30000, 0, 0, 0, 0})), STATUS_SUCCESS);
    turns (220);

    const auto heard = fromFirstAnswer (endpointLeft());
    EXPECT_EQ (std::count (heard.begin(), heard.end(), 30000), (long) (2 * periodFrames));
    std::vector<std::int16_t> answers;
    std::copy_if (heard.begin(), heard.end(), std::back_inserter (answers), [] (auto s) { return s != 30000; });
    ASSERT_GT (answers.size(), 48u * 1000);
    EXPECT_TRUE (continuesRamp (answers)) << "queued blocks were dropped or ran short";
}

//==============================================================================
// A client with periods of its own (240 frames, whatever a transfer holds) answering every turn in
// time: once the start is behind it, the endpoint carries the microphone without a gap or a skip,
// so the slack its periods need in the FIFO is not taken for a backlog. (At the start the first
// answers may meet packets that find less than they take. Left out: 44.1 kHz with "usbbuf" 1 to 4
// and 48 kHz with 1 or 2, where the depth limit refuses most 240-frame answers, and 44.1 kHz with
// 5, where packets of 220 and 225 frames and periods of 240 leave a packet short now and then;
// neither has to do with the pace.)
struct PaceCase
{
    std::uint32_t rate;
    std::uint32_t usbbuf;
};

class LinkPaceByRateTest : public LinkPaceTest, public ::testing::WithParamInterface<PaceCase>
{
};

TEST_P (LinkPaceByRateTest, AClientWithItsOwnPeriodsStreamsWithoutAGapOnceStarted)
{
    const auto& c = GetParam();
    driver->set (SET_RATE, {c.rate});
    driver->set (SET_USBBUF, {c.usbbuf});
    startLink (1.2);
    turns (1000 / (int) c.usbbuf, (int) c.usbbuf);

    const auto heard = fromFirstAnswer (endpointLeft());
    ASSERT_GT (heard.size(), c.rate / 2);
    const std::vector<std::int16_t> settled (heard.begin() + c.rate / 5, heard.end());
    const auto ramp = lags (settled);
    EXPECT_TRUE (continuesRamp (settled)) << std::count (settled.begin(), settled.end(), 0) << " samples silent, "
                                          << std::set<long> (ramp.begin(), ramp.end()).size() << " different lags";
}

const PaceCase paceCases[] = {
    {44100, 6}, {44100, 7}, {44100, 8}, {48000, 3}, {48000, 4}, {48000, 5}, {48000, 6}, {48000, 7}, {48000, 8},
    {96000, 1}, {96000, 2}, {96000, 3}, {96000, 4}, {96000, 5}, {96000, 6}, {96000, 7}, {96000, 8},
};

INSTANTIATE_TEST_SUITE_P (LinkPace, LinkPaceByRateTest, ::testing::ValuesIn (paceCases),
                          [] (const auto& info) {
                              return std::to_string (info.param.rate) + "HzUsbbuf" + std::to_string (info.param.usbbuf);
                          });

} // namespace
} // namespace vel::drivertest
