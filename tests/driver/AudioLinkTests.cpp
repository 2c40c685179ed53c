// The audio link as a client application uses it: blocks it writes reach the capture endpoint and
// the headphones, the microphone and the music come back through its reads, the playback depth
// limit refuses what would pile up, and the link ends the ways it should.
#include "DebugLines.h"
#include "StreamingFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// A link block of 240 frames at 6 channels × 2 bytes is 2880 bytes, the size the depth-limit tests
// refuse.
constexpr std::size_t transferFrames = 240; // 48 kHz, usbbuf 5

class AudioLinkTest : public StreamingFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (startVirtual()); }

    // Link playback frames carrying one value per channel.
    static std::vector<std::int16_t> linkFrames (std::size_t frames, std::int16_t c0, std::int16_t c1,
                                                 std::int16_t c2 = 0, std::int16_t c3 = 0)
    {
        // Six channels per frame, 12 bytes; channels 4 and 5 are always zero here.
        return constantFrames (frames, {c0, c1, c2, c3, 0, 0});
    }

    // Keeps the link fed with one block per transfer while the clock runs.
    void runFed (std::uint32_t id, int transfers, const std::vector<std::int16_t>& block)
    {
        for (int i = 0; i < transfers; ++i)
        {
            // Writes refused by the depth limit also return success, so this check catches only
            // malformed requests.
            EXPECT_EQ (write (id, block), STATUS_SUCCESS);
            // One 5 ms transfer per block, matching the 240 frames each block holds.
            advanceMs (5);
        }
    }
};

TEST_F (AudioLinkTest, WrittenBlocksReachCaptureAndWithMonitorTheHeadphones)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_MONITOR, true);
    auto* capture = runCapturePin (40, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    // Started after the capture pin, so earlier capture buffers hold silence rather than
    // microphone.
    const auto id = attachAndStart();

    runFed (id, 20, linkFrames (transferFrames, 1111, -2222, 3333, 4444));

    // The microphone never gets in; a frame mixed while no block was there would be silent.
    const auto captured = capture->capturedSamples();
    // At least 15 of the 20 transfers must be captured, each 240 stereo frames.
    ASSERT_GE (captured.size(), 2 * 15 * transferFrames);
    EXPECT_EQ (nonZero (channelOf (captured, 2, 0)), std::set<std::int16_t>{1111});
    EXPECT_EQ (nonZero (channelOf (captured, 2, 1)), std::set<std::int16_t>{-2222});
    const auto headphones = tap->audibleSamples();
    // With monitor on the headphones get link channels 0 and 1, the same as the capture endpoint,
    // and no microphone ramp.
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 0)), std::set<std::int16_t>{1111});
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 1)), std::set<std::int16_t>{-2222});
}

TEST_F (AudioLinkTest, LrReverseSwapsTheHeadphonesButNotTheCaptureEndpoint)
{
    setSwitch (SET_SWITCH_MONITOR, true);
    setSwitch (SET_SWITCH_LR_REVERSE, true);
    auto* capture = runCapturePin (40, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    const auto id = attachAndStart();

    // Only channels 0 and 1 carry values; 2 and 3 stay zero.
    runFed (id, 20, linkFrames (transferFrames, 1111, -2222));

    const auto captured = capture->capturedSamples();
    EXPECT_EQ (nonZero (channelOf (captured, 2, 0)), std::set<std::int16_t>{1111});
    EXPECT_EQ (nonZero (channelOf (captured, 2, 1)), std::set<std::int16_t>{-2222});
    const auto headphones = tap->audibleSamples();
    // The headphones have left and right swapped while the capture endpoint keeps link order.
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 0)), std::set<std::int16_t>{-2222});
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 1)), std::set<std::int16_t>{1111});
}

TEST_F (AudioLinkTest, ProcessMusicSendsTheRenderStreamThroughTheLink)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_PROCESS_MUSIC, true);
    // Forty blocks of 500 left and -700 right keep the render pin running through the test.
    ASSERT_NE (runRenderPin (std::vector (40, constantFrames (transferFrames, {500, -700}))), nullptr);
    const auto id = attachAndStart();
    EXPECT_TRUE (read (id).empty()) << "the first read after start must drop what came before";

    runFed (id, 20, linkFrames (transferFrames, 1111, -2222, 3333, 4444));

    const auto linkCapture = read (id);
    // At least one transfer of six-channel frames must have come back.
    ASSERT_GE (linkCapture.size(), 6 * transferFrames);
    EXPECT_TRUE (continuesRamp (channelOf (linkCapture, 6, 0)));
    // Link channels 0 and 1 both carry the microphone ramp.
    EXPECT_EQ (channelOf (linkCapture, 6, 0), channelOf (linkCapture, 6, 1));
    EXPECT_EQ (distinct (channelOf (linkCapture, 6, 2)), std::set<std::int16_t>{500});
    EXPECT_EQ (distinct (channelOf (linkCapture, 6, 3)), std::set<std::int16_t>{-700});
    // Channels 2 and 3 carry the music's left and right; channel 4 is silent.
    EXPECT_EQ (distinct (channelOf (linkCapture, 6, 4)), std::set<std::int16_t>{0});

    // Without monitor the headphones hear link channels 2 and 3 and nothing of the music itself.
    const auto headphones = tap->audibleSamples();
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 0)), std::set<std::int16_t>{3333});
    EXPECT_EQ (nonZero (channelOf (headphones, 2, 1)), std::set<std::int16_t>{4444});
}

TEST_F (AudioLinkTest, SilentClientSilencesCaptureAndProcessedHeadphones)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_MONITOR, true);
    setSwitch (SET_SWITCH_PROCESS_MUSIC, true);
    ASSERT_NE (runRenderPin (std::vector (40, constantFrames (transferFrames, {500, -700}))), nullptr);
    auto* capture = runCapturePin (40, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    attachAndStart();

    // Sixty milliseconds with no block ever written.
    advanceMs (60);

    EXPECT_EQ (distinct (capture->capturedSamples()), std::set<std::int16_t>{0});
    // Not even the monitor mix reaches the headphones while the client is silent with music
    // processing on.
    EXPECT_TRUE (tap->audibleSamples().empty());
    // The render pin is still taken, so the music stream keeps flowing although unheard.
    EXPECT_GT (renderPin->completedFrames(), 0u) << "the render stream was not taken";
}

// A packet mixed before the client's first block cannot have had one; after it, every packet without
// one is a late answer and a gap in what Windows records, and the stopping link says how many.
TEST_F (AudioLinkTest, StoppingTellsHowManyBlocksCameLate)
{
    DebugLines debug;
    const auto id = attachAndStart();
    const auto block = linkFrames (transferFrames, 1111, -2222);
    // These 10 ms come before the first block and so do not count as late.
    advanceMs (10);
    runFed (id, 3, block);
    // A 15 ms gap is three transfers without a block after the first one, the 3 the message must
    // report.
    advanceMs (15);
    runFed (id, 2, block);

    ASSERT_EQ (linkRequest (AUDIO_STOP, id).status, STATUS_SUCCESS);
    const auto said = debug.containing ("veldrv: audio link stopped; ");
    ASSERT_EQ (said.size(), 1u);
    // Each count ends with a newline, so "3\n" cannot match a larger number starting with 3.
    EXPECT_NE (said[0].find ("packets without the application's block after its first: 3\n"), std::string::npos)
        << said[0];

    // A new start counts afresh, and so does a link that ends by detaching.
    ASSERT_EQ (linkRequest (AUDIO_START, id).status, STATUS_SUCCESS);
    runFed (id, 2, block);
    // One transfer without a block after the restart's first, so the detaching link reports 1.
    advanceMs (5);
    ASSERT_EQ (linkRequest (AUDIO_DETACH, id).status, STATUS_SUCCESS);
    const auto all = debug.containing ("veldrv: audio link stopped; ");
    ASSERT_EQ (all.size(), 2u);
    EXPECT_NE (all[1].find ("after its first: 1\n"), std::string::npos) << all[1];
}

TEST_F (AudioLinkTest, CloseMicSilencesTheLinkCapture)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_CLOSE_MIC, true);
    const auto id = attachAndStart();
    // Discards what the first read after start would drop anyway.
    read (id);
    advanceMs (30);
    const auto linkCapture = read (id);
    ASSERT_FALSE (linkCapture.empty());
    // The microphone ramp is playing, yet every link sample is zero.
    EXPECT_EQ (distinct (linkCapture), std::set<std::int16_t>{0});
}

TEST_F (AudioLinkTest, ReadsReturnOnlyWhatCameAfterStart)
{
    setMicrophone (rampSample);
    const auto id = attachAndStart();
    read (id);
    advanceMs (15); // 720 frames, within one read
    // 720 frames × 6 channels gives 4320 samples.
    const auto first = read (id);
    ASSERT_EQ (first.size(), 6u * 720);

    // Stopped, the link collects nothing; a new start drops what is left.
    ASSERT_EQ (linkRequest (AUDIO_STOP, id).status, STATUS_SUCCESS);
    advanceMs (30);
    // linkStatus reads 1 once stopped, against 2 while started and 0 with no link attached.
    EXPECT_EQ (linkStatus(), 1u);
    EXPECT_TRUE (read (id).empty());
    advanceMs (10);
    ASSERT_EQ (linkRequest (AUDIO_START, id).status, STATUS_SUCCESS);
    advanceMs (30);
    // The first read after a start returns nothing, dropping what waited from before.
    EXPECT_TRUE (read (id).empty()) << "data captured before the start came back";
    advanceMs (15);
    const auto after = read (id);
    ASSERT_FALSE (after.empty());
    EXPECT_TRUE (continuesRamp (channelOf (after, 6, 0)));
    // 48 × 60 is 60 ms of frames; the new data must start well past where the first read ended, so
    // nothing from the stopped period was kept.
    EXPECT_GT (channelOf (after, 6, 0).front(), channelOf (first, 6, 0).back() + 48 * 60);
}

TEST_F (AudioLinkTest, ReadsAreCappedAtWholeFrames)
{
    setMicrophone (rampSample);
    const auto id = attachAndStart();
    read (id);
    advanceMs (30); // 1440 frames, more than one read may return

    const auto first = read (id);
    // Samples are 2 bytes, so the first read fills exactly maxCaptureBlockBytes.
    EXPECT_EQ (first.size() * 2, maxCaptureBlockBytes);
    const auto rest = read (id);
    // Both reads together give all 1440 frames, none lost at the cap.
    EXPECT_EQ ((first.size() + rest.size()) / 6, 1440u);
    auto all = channelOf (first, 6, 0);
    const auto more = channelOf (rest, 6, 0);
    all.insert (all.end(), more.begin(), more.end());
    // Joining the left channels of both reads must still be one unbroken ramp.
    EXPECT_TRUE (continuesRamp (all));
}

//==============================================================================
// The playback FIFO's depth limit: (rate x 6 x k) / 1000 bytes, k by "usbbuf".
TEST_F (AudioLinkTest, ThirdBlockOf2880BytesIsRefusedAt48kAndUsbbuf5)
{
    auto* capture = runCapturePin (40, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    const auto id = attachAndStart();
    read (id);
    // Three blocks written with no clock advance: two make 5760 bytes, within 6336, and a third
    // would make 8640.
    for (std::int16_t marker : {1000, 2000, 3000})
        EXPECT_EQ (write (id, linkFrames (transferFrames, marker, marker)), STATUS_SUCCESS) << "refusal is silent";

    advanceMs (50);

    const auto left = channelOf (capture->capturedSamples(), 2, 0);
    EXPECT_EQ (std::count (left.begin(), left.end(), 1000), (long) transferFrames);
    EXPECT_EQ (std::count (left.begin(), left.end(), 2000), (long) transferFrames);
    // 6336 is 48000 × 6 × 22 / 1000, the limit in force at usbbuf 5.
    EXPECT_EQ (std::count (left.begin(), left.end(), 3000), 0)
        << "the third block exceeded 6336 bytes and must be refused";
}

TEST_F (AudioLinkTest, Usbbuf1At44100RefusesEvery2880ByteBlock)
{
    driver->set (SET_RATE, {44100});
    driver->set (SET_USBBUF, {1});
    // Capture buffers of 44 frames × 4 bytes at the lower rate.
    auto* capture = runCapturePin (60, 44 * 4);
    ASSERT_NE (capture, nullptr);
    const auto id = attachAndStart();
    read (id);

    // 2880 bytes exceeds the 2116-byte limit (44100 × 6 × 8 / 1000, truncated), so even an empty
    // FIFO refuses it.
    EXPECT_EQ (write (id, linkFrames (transferFrames, 3000, 3000)), STATUS_SUCCESS);
    advanceMs (10);
    EXPECT_EQ (write (id, linkFrames (176, 1000, 1000)), STATUS_SUCCESS); // 2112 bytes, under 2116
    advanceMs (20);

    const auto left = distinct (channelOf (capture->capturedSamples(), 2, 0));
    EXPECT_FALSE (left.contains (3000));
    EXPECT_TRUE (left.contains (1000));
}

struct MalformedWrite
{
    // Test name suffix for the case.
    const char* label;
    // Byte count placed in the request's length field.
    std::uint32_t length;
    // Bytes that actually follow the length field.
    std::size_t dataBytes;
};

class MalformedWriteTest : public AudioLinkTest, public ::testing::WithParamInterface<MalformedWrite>
{
};

TEST_P (MalformedWriteTest, IsRefusedAndLeavesTheLink)
{
    const auto& c = GetParam();
    const auto id = attachAndStart();
    // A 4-byte length prefix followed by dataBytes of filler 0x11.
    Bytes extra (4 + c.dataBytes, 0x11);
    writeU32 (extra.data(), 0, c.length);
    EXPECT_EQ (linkRequest (AUDIO_WRITE, id, extra).status, STATUS_UNSUCCESSFUL);
    // The link stays started, and a well-formed write right after still succeeds.
    EXPECT_EQ (linkStatus(), 2u);
    EXPECT_EQ (write (id, linkFrames (10, 1, 1)), STATUS_SUCCESS);
}

// 2878 is not a whole number of 12-byte frames; 0xFFFFFFF4 is -12 as a signed 32-bit value; the
// last case claims more bytes than it carries.
const MalformedWrite malformedWrites[] = {
    {"partialFrame", 2878, 2878},
    {"oneByte", 1, 12},
    {"overLimit", maxPlaybackBlockBytes + 12, maxPlaybackBlockBytes + 12},
    {"negative", 0xFFFFFFF4u, 64},
    {"shorterThanLength", 2880, 2868},
};

INSTANTIATE_TEST_SUITE_P (AudioLink, MalformedWriteTest, ::testing::ValuesIn (malformedWrites),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// Lifecycle
TEST_F (AudioLinkTest, OneLinkAtATimeAndEachGetsANewId)
{
    const auto first = attach();
    ASSERT_NE (first, 0u);
    // attach answers 0 when it refuses.
    EXPECT_EQ (attach(), 0u) << "a second attach must be refused";
    ASSERT_EQ (linkRequest (AUDIO_DETACH, first).status, STATUS_SUCCESS);
    EXPECT_EQ (linkStatus(), 0u);
    const auto second = attach();
    EXPECT_NE (second, 0u);
    EXPECT_NE (second, first);
    // After a new attach, the old id is refused.
    EXPECT_EQ (linkRequest (AUDIO_START, first).status, STATUS_UNSUCCESSFUL) << "the old id still works";
}

TEST_F (AudioLinkTest, RequestsWithAWrongIdAreRefused)
{
    const auto id = attachAndStart();
    // Every opcode is tried with id 0 and with a neighbouring id, each carrying a valid 12-byte
    // length.
    for (const std::uint32_t opcode : {AUDIO_DETACH, AUDIO_READ, AUDIO_WRITE, AUDIO_GUARD, AUDIO_START, AUDIO_STOP})
        for (const std::uint32_t wrong : {0u, id + 1})
        {
            Bytes extra (4 + 12, 0);
            writeU32 (extra.data(), 0, 12);
            EXPECT_EQ (linkRequest (opcode, wrong, extra, audioDataRecordSize).status, STATUS_UNSUCCESSFUL)
                << "opcode " << opcode << " id " << wrong;
        }
    // None of the refused requests disturbs the started link.
    EXPECT_EQ (linkStatus(), 2u);
}

struct EndingCommand
{
    const char* label;
    // Set command sent to the driver.
    std::uint32_t subCode;
    std::uint32_t value;
    // Whether the link must end, seen as a failing read and status 0.
    bool ends;
};

class EndingCommandTest : public AudioLinkTest, public ::testing::WithParamInterface<EndingCommand>
{
};

TEST_P (EndingCommandTest, EndsTheLinkOnlyOnAChange)
{
    const auto& c = GetParam();
    const auto id = attachAndStart();
    driver->set (c.subCode, {c.value});
    NTSTATUS status = STATUS_PENDING;
    // The read's status shows whether the link survived the command.
    read (id, &status);
    EXPECT_EQ (status, c.ends ? STATUS_UNSUCCESSFUL : STATUS_SUCCESS);
    EXPECT_EQ (linkStatus(), c.ends ? 0u : 2u);
}

// A rate or asiobuf change ends the link, the same value does not, and a usbbuf change never does.
const EndingCommand endingCommands[] = {
    {"rate96000", SET_RATE, 96000, true},   {"rate48000Unchanged", SET_RATE, 48000, false},
    {"asiobuf256", SET_ASIOBUF, 256, true}, {"asiobufUnchanged", SET_ASIOBUF, 128, false},
    {"usbbuf2", SET_USBBUF, 2, false},      {"detach", SET_DETACH, 0, true},
};

INSTANTIATE_TEST_SUITE_P (AudioLink, EndingCommandTest, ::testing::ValuesIn (endingCommands),
                          [] (const auto& info) { return std::string (info.param.label); });

Bytes guardRecord (std::uint32_t linkId)
{
    // Opcode at offset 0 and link id at 4; the rest stays zero.
    Bytes input (audioGuardRecordSize, 0);
    writeU32 (input.data(), 0, AUDIO_GUARD);
    writeU32 (input.data(), 4, linkId);
    return input;
}

TEST_F (AudioLinkTest, CancelledGuardEndsTheLink)
{
    const auto id = attachAndStart();
    // Tag 7 lets the test cancel exactly this request.
    auto guard = driver->sendAsync (driver->controlHandle(), IOCTL_AUDIO_CHANNEL, guardRecord (id),
                                    Bytes (audioGuardRecordSize, 0), 7);
    // The guard must stay pending while the link lives, not complete at once.
    EXPECT_EQ (guard.wait_for (std::chrono::milliseconds (50)), std::future_status::timeout) << "the guard must pend";
    EXPECT_EQ (linkStatus(), 2u);

    driver->machine().cancelIo (driver->controlHandle(), 7);
    ASSERT_EQ (guard.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_EQ (guard.get().status, STATUS_CANCELLED);
    EXPECT_EQ (linkStatus(), 0u);
    NTSTATUS status = STATUS_PENDING;
    read (id, &status);
    EXPECT_EQ (status, STATUS_UNSUCCESSFUL);
}

TEST_F (AudioLinkTest, ClosingTheGuardsHandleEndsTheLink)
{
    const auto id = attachAndStart();
    const auto handle = driver->openHandle();
    ASSERT_NE (handle, 0u);
    // The guard rides on its own handle so closing it cancels only this request.
    auto guard = driver->sendAsync (handle, IOCTL_AUDIO_CHANNEL, guardRecord (id), Bytes (audioGuardRecordSize, 0));
    driver->machine().closeFile (handle);
    ASSERT_EQ (guard.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_EQ (guard.get().status, STATUS_CANCELLED);
    EXPECT_EQ (linkStatus(), 0u);
}

TEST_F (AudioLinkTest, StaleGuardDoesNotEndANewerLink)
{
    const auto old = attachAndStart();
    // Guard for the old link, tagged 9 so it can be cancelled after a new link exists.
    auto guard = driver->sendAsync (driver->controlHandle(), IOCTL_AUDIO_CHANNEL, guardRecord (old),
                                    Bytes (audioGuardRecordSize, 0), 9);
    ASSERT_EQ (linkRequest (AUDIO_DETACH, old).status, STATUS_SUCCESS);
    const auto current = attachAndStart();
    ASSERT_NE (current, 0u);

    // Cancelling the stale guard must leave the current link started and readable.
    driver->machine().cancelIo (driver->controlHandle(), 9);
    ASSERT_EQ (guard.wait_for (std::chrono::seconds (5)), std::future_status::ready);
    EXPECT_EQ (linkStatus(), 2u);
    NTSTATUS status = STATUS_PENDING;
    read (current, &status);
    EXPECT_EQ (status, STATUS_SUCCESS);
}

} // namespace
} // namespace vel::drivertest
