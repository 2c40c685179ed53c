// The audio filter as Windows meets it: stream pins and their states (and when the streaming
// engine serves them), the position and volume properties with their buffer rules, data
// intersection, the topology per model, and the filter a rate change leaves behind.
#include "DebugLines.h"
#include "StreamingFixture.h"

#include <driver/StreamPin.h>

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// One 240-frame transfer of 16-bit stereo is 240 × 4 = 960 bytes, which is why capture pins get
// transferFrames * 4 byte buffers and positions are checked in steps of that size.
constexpr std::size_t transferFrames = 240; // 48 kHz, usbbuf 5

class AudioFilterTest : public StreamingFixture
{
protected:
    // An assertion failing in SetUp marks the test failed and skips its body, so no test here runs
    // without a started virtual device.
    void SetUp() override { ASSERT_TRUE (startVirtual()); }
};

//==============================================================================
// Pin states. The stand-in steps a pin one state at a time, as KS does, so the table's jumps are
// tried on the pin's dispatch directly, from each state the pin was really brought to.
struct StateStep
{
    // The state the pin is really brought to through KsFilter's pin before the jump is tried.
    KSSTATE from;
    KSSTATE to;
    // Expected return of the dispatch; on failure the driver must keep its recorded state at from.
    NTSTATUS result;
    // Whether the pin's context stays or becomes registered with the streaming engine, and so
    // whether a written block is taken afterwards.
    bool servedAfter;
};

// One test per row of stateSteps, on a device started by AudioFilterTest::SetUp.
class PinStateTableTest : public AudioFilterTest, public ::testing::WithParamInterface<StateStep>
{
};

TEST_P (PinStateTableTest, FollowsTheTable)
{
    const auto& c = GetParam();
    // A fresh filter per case, so no pin or state is left over from another parameter.
    filter = std::make_unique<KsFilter>();
    renderPin = filter->createPin (0, 48000);
    ASSERT_NE (renderPin, nullptr);
    // setState goes through the regular path one step at a time, so even Run is reached legally
    // before the single jump below is tried.
    ASSERT_EQ (renderPin->setState (c.from), STATUS_SUCCESS);
    auto* pin = renderPin->ksPin();
    ASSERT_NE (pin, nullptr);
    // The driver's own record of the pin is read from its context, not from the KS pin, so the
    // check sees what the driver decided.
    auto* context = static_cast<veldrv::StreamPinContext*> (pin->Context);

    // The third argument is the pin's current state; passing c.from makes the driver judge exactly
    // the from/to pair of the row.
    EXPECT_EQ (veldrv::streamPinDispatch.SetDeviceState (pin, c.to, c.from), c.result);
    // For example Stop to Pause returns STATUS_INVALID_DEVICE_REQUEST, so the driver's state must
    // still read Stop.
    const auto expectedState = NT_SUCCESS (c.result) ? c.to : c.from;
    EXPECT_EQ (context->state, expectedState);
    // Refused jumps out of Run (to Stop or Acquire) leave the pin registered, while Run to Pause
    // unregisters it.
    EXPECT_EQ (context->registered, c.servedAfter);

    // What the streaming engine does with it: a served pin gives up its frames.
    renderPin->write (constantFrames (transferFrames, {100, 100}));
    // 20 ms is four 5 ms transfers, ample time for the single 240-frame block to be taken if the
    // pin is served.
    advanceMs (20);
    // One written block completed counts as 1; an unserved pin keeps it pending and reports 0.
    EXPECT_EQ (renderPin->completedFrames(), c.servedAfter ? 1u : 0u);
    // nonZero drops silent samples, so an unserved pin must leave the headset with nothing audible
    // at all, not just without the value 100.
    EXPECT_EQ (nonZero (tap->audibleSamples()), c.servedAfter ? std::set<std::int16_t>{100} : std::set<std::int16_t>{});

    // Bring the stand-in's view back in line so that closing steps down from the driver's state.
    pin->DeviceState = pin->ClientState = expectedState;
}

// All 16 from/to pairs of the four states: Stop cannot jump to Pause or Run, Pause and Run cannot
// go straight to Stop, Run cannot drop to Acquire, and a pin is served exactly when the state it
// ends in is Run.
const StateStep stateSteps[] = {
    {KSSTATE_STOP, KSSTATE_STOP, STATUS_SUCCESS, false},
    {KSSTATE_STOP, KSSTATE_ACQUIRE, STATUS_SUCCESS, false},
    {KSSTATE_STOP, KSSTATE_PAUSE, STATUS_INVALID_DEVICE_REQUEST, false},
    {KSSTATE_STOP, KSSTATE_RUN, STATUS_INVALID_DEVICE_REQUEST, false},
    {KSSTATE_ACQUIRE, KSSTATE_STOP, STATUS_SUCCESS, false},
    {KSSTATE_ACQUIRE, KSSTATE_ACQUIRE, STATUS_SUCCESS, false},
    {KSSTATE_ACQUIRE, KSSTATE_PAUSE, STATUS_SUCCESS, false},
    {KSSTATE_ACQUIRE, KSSTATE_RUN, STATUS_SUCCESS, true},
    {KSSTATE_PAUSE, KSSTATE_STOP, STATUS_INVALID_DEVICE_REQUEST, false},
    {KSSTATE_PAUSE, KSSTATE_ACQUIRE, STATUS_SUCCESS, false},
    {KSSTATE_PAUSE, KSSTATE_PAUSE, STATUS_SUCCESS, false},
    {KSSTATE_PAUSE, KSSTATE_RUN, STATUS_SUCCESS, true},
    {KSSTATE_RUN, KSSTATE_STOP, STATUS_INVALID_DEVICE_REQUEST, true},
    {KSSTATE_RUN, KSSTATE_ACQUIRE, STATUS_INVALID_DEVICE_REQUEST, true},
    {KSSTATE_RUN, KSSTATE_PAUSE, STATUS_SUCCESS, false},
    {KSSTATE_RUN, KSSTATE_RUN, STATUS_SUCCESS, true},
};

// Indexes names by the KSSTATE value, which for Stop through Run is 0 to 3; the row
// {KSSTATE_PAUSE, KSSTATE_RUN} is named "PauseToRun".
std::string stepName (const ::testing::TestParamInfo<StateStep>& info)
{
    static const char* names[] = {"Stop", "Acquire", "Pause", "Run"};
    return std::string (names[info.param.from]) + "To" + names[info.param.to];
}

INSTANTIATE_TEST_SUITE_P (AudioFilter, PinStateTableTest, ::testing::ValuesIn (stateSteps), stepName);

// With the microphone ramp and monitor on, the headphones carry the ramp plus the music; pausing
// must remove only the music and keep the monitor mix going.
TEST_F (AudioFilterTest, PausedRenderStreamLeavesTheMonitorMix)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_MONITOR, true);
    // Ten 240-frame blocks of 5000 on both channels, enough to outlast the 20 ms of running.
    ASSERT_NE (runRenderPin (std::vector (10, constantFrames (transferFrames, {5000, 5000}))), nullptr);
    advanceMs (20);
    const auto taken = renderPin->completedFrames();
    // 20 ms at 5 ms per block leaves room for four; at least three proves the pin was served
    // before the pause.
    EXPECT_GE (taken, 3u);

    ASSERT_EQ (renderPin->setState (KSSTATE_PAUSE), STATUS_SUCCESS);
    EXPECT_EQ (renderPin->state(), KSSTATE_PAUSE);
    // The tap is cleared only after this wait, so audio mixed before the pause took hold is not
    // judged.
    advanceMs (15);
    tap->clear();
    advanceMs (30);
    // Unchanged completions show the streaming engine stopped taking blocks from the paused pin.
    EXPECT_EQ (renderPin->completedFrames(), taken) << "a paused pin was served";
    // channelOf(samples, 2, 0) picks the left channel of interleaved stereo.
    const auto left = channelOf (tap->audibleSamples(), 2, 0);
    ASSERT_FALSE (left.empty());
    // An unbroken ramp means no 5000 from the music was added and the microphone kept reaching the
    // headphones.
    EXPECT_TRUE (continuesRamp (left)) << "the music is not silent or the monitor mix is gone";
}

TEST_F (AudioFilterTest, OnlyOnePinOfEachStreamAtATime)
{
    filter = std::make_unique<KsFilter>();
    renderPin = filter->createPin (0, 48000);
    ASSERT_NE (renderPin, nullptr);
    NTSTATUS status = STATUS_SUCCESS;
    // The second pin 0 must be refused with a failing status while the first still exists on the
    // same filter.
    EXPECT_EQ (filter->createPin (0, 48000, &status), nullptr);
    EXPECT_FALSE (NT_SUCCESS (status));
}

// A render pin of a second filter instance, or of the filter a rate change retired, may run and stop
// while another runs: the stream that still runs must go on being served.
TEST_F (AudioFilterTest, APinThatStopsLeavesTheOtherRunningPinServed)
{
    // Thirty blocks of 1000 keep the first pin fed for the whole test.
    ASSERT_NE (runRenderPin (std::vector (30, constantFrames (transferFrames, {1000, 1000}))), nullptr);
    advanceMs (10);

    // A second filter instance on the same device; its pin 0 is accepted because the one-pin rule
    // holds per filter.
    KsFilter second;
    ASSERT_TRUE (second.isOpen());
    auto other = second.createPin (0, 48000);
    ASSERT_NE (other, nullptr);
    for (int i = 0; i < 30; ++i)
        other->write (constantFrames (transferFrames, {2000, 2000}));
    ASSERT_EQ (other->setState (KSSTATE_RUN), STATUS_SUCCESS);
    advanceMs (10);
    tap->clear();
    advanceMs (10);
    // With both pins running only 2000 is heard, so the most recently started pin is the one
    // served.
    EXPECT_EQ (nonZero (tap->audibleSamples()), std::set<std::int16_t>{2000}) << "the newest running pin is not served";

    // Pausing and then closing the second pin is the path that must hand service back to the
    // first.
    ASSERT_EQ (other->setState (KSSTATE_PAUSE), STATUS_SUCCESS);
    other.reset();
    // Baseline so that only completions after the other pin closed count.
    const auto taken = renderPin->completedFrames();
    advanceMs (10);
    tap->clear();
    advanceMs (20);
    // The first pin must be taken again; otherwise it would stay starved although still running.
    EXPECT_GT (renderPin->completedFrames(), taken) << "the first pin was starved";
    EXPECT_EQ (nonZero (tap->audibleSamples()), std::set<std::int16_t>{1000});
}

TEST_F (AudioFilterTest, RetiredFiltersPinClosingAfterTheNewOneStartedLeavesItServed)
{
    ASSERT_NE (runRenderPin (std::vector (30, constantFrames (transferFrames, {1000, 1000}))), nullptr);
    advanceMs (10);

    // The rate change retires the 48000 Hz filter while its pin keeps running.
    driver->set (SET_RATE, {96000});
    KsFilter next;
    ASSERT_TRUE (next.isOpen());
    auto pin = next.createPin (0, 96000);
    ASSERT_NE (pin, nullptr);
    for (int i = 0; i < 30; ++i)
        pin->write (constantFrames (2 * transferFrames, {3000, 3000}));
    ASSERT_EQ (pin->setState (KSSTATE_RUN), STATUS_SUCCESS);
    advanceMs (5);

    // Closing the old pin after the new one started is the order that must not take service away
    // from the new pin.
    closePins(); // the audio engine lets go of the old endpoint only now
    const auto taken = pin->completedFrames();
    advanceMs (10);
    tap->clear();
    advanceMs (20);
    EXPECT_GT (pin->completedFrames(), taken) << "the new filter's pin was starved";
    // Only 3000 audible shows the headset plays the new filter's stream and nothing of the old
    // 1000.
    EXPECT_EQ (nonZero (tap->audibleSamples()), std::set<std::int16_t>{3000});
}

//==============================================================================
// Properties
TEST_F (AudioFilterTest, PositionCountsTheBytesMovedAndChecksItsBuffer)
{
    setMicrophone (rampSample);
    // Twenty capture buffers of one transfer (960 bytes) each.
    auto* capture = runCapturePin (20, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    advanceMs (30);

    const auto position = propertyRequest (KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET);
    const auto reply = capture->property (position, sizeof (KSAUDIO_POSITION));
    ASSERT_EQ (reply.status, STATUS_SUCCESS);
    // 16 bytes is sizeof(KSAUDIO_POSITION), two 64-bit offsets.
    EXPECT_EQ (reply.information, 16u);
    const auto value = valueAt<KSAUDIO_POSITION> (reply.data);
    // The position is in bytes: completed buffers × 240 frames × 4 bytes, and for capture the
    // write offset equals the play offset.
    EXPECT_EQ (value.PlayOffset, capture->completedFrames() * transferFrames * 4);
    EXPECT_EQ (value.WriteOffset, value.PlayOffset);
    // 30 ms is six 5 ms transfers; at least five must already be counted.
    EXPECT_GE (value.PlayOffset, 5u * transferFrames * 4);

    const auto tooSmall = capture->property (position, 8);
    EXPECT_EQ (tooSmall.status, STATUS_BUFFER_TOO_SMALL);
    // A short buffer gets STATUS_BUFFER_TOO_SMALL with the 16 bytes it needs in information.
    EXPECT_EQ (tooSmall.information, 16u);

    const auto set =
        capture->property (propertyRequest (KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_SET),
                           sizeof (KSAUDIO_POSITION), bytesOf (KSAUDIO_POSITION{}));
    EXPECT_EQ (set.status, STATUS_SUCCESS);
    // A set succeeds but leaves the position unchanged; it still equals the value read before.
    EXPECT_EQ (capture->position(), value.PlayOffset) << "a set must be ignored";
}

// Node id of the volume node, used both in the requests and in the topology check of
// volumeNodeConnected.
constexpr ULONG volumeNode = 2;

TEST_F (AudioFilterTest, VolumeLevelIsSharedByAllChannelsAndSentToTheHeadset)
{
    filter = std::make_unique<KsFilter>();
    const auto set =
        filter->property (nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, volumeNode, 0), 4,
                          bytesOf ((LONG) -2560));
    EXPECT_EQ (set.status, STATUS_SUCCESS);
    EXPECT_EQ (driver->headset()->volume(), -2560);

    // Channels 0, 1 and -1 all read the one level set on channel 0.
    for (const LONG channel : {0, 1, -1})
    {
        const auto get = filter->property (
            nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, channel), 4);
        EXPECT_EQ (get.status, STATUS_SUCCESS);
        EXPECT_EQ (get.information, 4u);
        EXPECT_EQ (valueAt<LONG> (get.data), -2560) << "channel " << channel;
    }

    // Two bytes cannot hold a LONG, so the get is refused as too small.
    const auto tooSmall =
        filter->property (nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, 0), 2);
    EXPECT_EQ (tooSmall.status, STATUS_BUFFER_TOO_SMALL);
}

TEST_F (AudioFilterTest, AVolumeTheHeadsetRefusesIsStillTheFiltersAndTheDebuggerHearsOfIt)
{
    filter = std::make_unique<KsFilter>();
    DebugLines debug;
    // Only the next control transfer stalls, so the set's hardware request is the one that fails.
    driver->headset()->injectControlFaults (1, usb::ControlStatus::stall);
    const auto set =
        filter->property (nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET, volumeNode, 0), 4,
                          bytesOf ((LONG) -2560));
    // The set still succeeds and the filter keeps the value, so a later get returns -2560 although
    // the headset refused it.
    EXPECT_EQ (set.status, STATUS_SUCCESS);
    const auto get =
        filter->property (nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_GET, volumeNode, 0), 4);
    EXPECT_EQ (valueAt<LONG> (get.data), -2560);
    // Exactly one debug line names the failed value.
    EXPECT_EQ (debug.containing ("hardware volume request (-2560) failed").size(), 1u);
}

TEST_F (AudioFilterTest, VolumeHandlersRefuseOtherPropertyIds)
{
    // KS only routes id 4 to the node's handlers, so the handler's own check is tried on it directly.
    filter = std::make_unique<KsFilter>();
    // First property item of the first set in the volume node's automation table, whose handlers
    // are called directly here.
    const auto& item = veldrv::volumeNodeAutomation.PropertySets[0].PropertyItem[0];
    // A one-location IRP; its current location starts past the end, as before any driver is
    // called.
    auto* irp = IoAllocateIrp (1, FALSE);
    ASSERT_NE (irp, nullptr);
    // Stepping down once makes the current stack location the single allocated one, so
    // IoGetCurrentIrpStackLocation returns valid memory.
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    // The handler finds the filter through the file object, so it must be the filter's own.
    stack->FileObject = &filter->fileObject();
    stack->Parameters.DeviceIoControl.OutputBufferLength = 4;
    // Id 5, one past the volume level id, which the handler must reject by itself.
    KSIDENTIFIER request{KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL + 1, KSPROPERTY_TYPE_GET};
    // A known pattern shows whether the handler wrote into the output despite refusing.
    LONG data = 0x5A5A5A5A;
    EXPECT_EQ (item.GetPropertyHandler (irp, &request, &data), STATUS_INVALID_PARAMETER);
    // Even when refusing, information reports the 4 bytes a volume value needs.
    EXPECT_EQ (irp->IoStatus.Information, 4u);
    EXPECT_EQ (data, 0x5A5A5A5A);

    request.Flags = KSPROPERTY_TYPE_SET;
    data = -1280;
    // The set with the wrong id returns success but must not reach the device; the headset volume
    // stays at its initial 0.
    EXPECT_EQ (item.SetPropertyHandler (irp, &request, &data), STATUS_SUCCESS);
    EXPECT_EQ (driver->headset()->volume(), 0) << "a set with another id reached the device";
    // Back at the top of its stack, as a completed request would be, before it is freed.
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
    IoFreeIrp (irp);
}

// A buffer size offered to the basic-support query, with the status and byte count the reply must
// give.
struct SupportCase
{
    std::size_t bufferBytes;
    NTSTATUS status;
    ULONG_PTR information;
};

class VolumeSupportTest : public AudioFilterTest, public ::testing::WithParamInterface<SupportCase>
{
};

TEST_P (VolumeSupportTest, AnswersAsMuchAsTheBufferHolds)
{
    const auto& c = GetParam();
    filter = std::make_unique<KsFilter>();
    const auto reply = filter->property (
        nodeChannelRequest (KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_BASICSUPPORT, volumeNode, 0), c.bufferBytes,
        Bytes (c.bufferBytes, 0xEE));
    EXPECT_EQ (reply.status, c.status);
    EXPECT_EQ (reply.information, c.information);
    for (std::size_t i = c.information; i < c.bufferBytes; ++i)
        ASSERT_EQ (reply.data[i], 0xEE) << "byte " << i << " written beyond the answer";
    if (c.information >= 4)
    {
        // 0x203 is KSPROPERTY_TYPE_BASICSUPPORT (0x200) with GET (1) and SET (2).
        EXPECT_EQ (valueAt<ULONG> (reply.data), 0x203u);
    }
    if (c.information >= 40)
    {
        // The 40-byte KSPROPERTY_DESCRIPTION; DescriptionSize 72 announces the full answer even
        // when only the description fits.
        const auto description = valueAt<KSPROPERTY_DESCRIPTION> (reply.data);
        EXPECT_EQ (description.DescriptionSize, 72u);
        EXPECT_TRUE (description.PropTypeSet.Set == KSPROPTYPESETID_General);
        EXPECT_EQ (description.PropTypeSet.Id, VT_I4);
        EXPECT_EQ (description.MembersListCount, 1u);
    }
    if (c.information >= 72)
    {
        // At 40 follows the 16-byte members header and at 56 the 16-byte stepping range, ending at
        // 72.
        const auto members = valueAt<KSPROPERTY_MEMBERSHEADER> (reply.data, 40);
        EXPECT_EQ (members.MembersFlags, KSPROPERTY_MEMBER_STEPPEDRANGES);
        EXPECT_EQ (members.MembersSize, 16u);
        EXPECT_EQ (members.MembersCount, 1u);
        EXPECT_EQ (members.Flags, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL);
        const auto range = valueAt<KSPROPERTY_STEPPING_LONG> (reply.data, 56);
        EXPECT_EQ (range.SteppingDelta, 1u);
        EXPECT_EQ (range.Bounds.SignedMinimum, -11520);
        // The range runs from -11520 to 0 in steps of 1.
        EXPECT_EQ (range.Bounds.SignedMaximum, 0);
    }
}

// The reply is the largest whole part that fits: 2 bytes is refused, 4 to 39 get only the access
// flags, 40 to 71 the description, and 72 or more everything.
INSTANTIATE_TEST_SUITE_P (AudioFilter, VolumeSupportTest,
                          ::testing::Values (SupportCase{2, STATUS_INVALID_PARAMETER, 0},
                                             SupportCase{4, STATUS_SUCCESS, 4}, SupportCase{39, STATUS_SUCCESS, 4},
                                             SupportCase{40, STATUS_SUCCESS, 40}, SupportCase{71, STATUS_SUCCESS, 40},
                                             SupportCase{72, STATUS_SUCCESS, 72}, SupportCase{100, STATUS_SUCCESS, 72}),
                          [] (const auto& info) { return "buffer" + std::to_string (info.param.bufferBytes); });

//==============================================================================
// Data intersection against the 48000 Hz filter.
struct IntersectionCase
{
    // Test name suffix for the case.
    const char* label;
    // The data range a caller offers; audioRange's arguments differ per case as the labels name.
    KSDATARANGE_AUDIO caller;
    std::size_t bufferBytes;
    NTSTATUS status;
    ULONG_PTR information;
};

class IntersectionTest : public AudioFilterTest, public ::testing::WithParamInterface<IntersectionCase>
{
};

// Pins 0 and 2 are both checked and must answer alike.
TEST_P (IntersectionTest, AgreesOnAFormat)
{
    const auto& c = GetParam();
    filter = std::make_unique<KsFilter>();
    for (const ULONG pinId : {0u, 2u})
    {
        const auto reply = filter->intersect (pinId, c.caller, c.bufferBytes);
        EXPECT_EQ (reply.status, c.status) << "pin " << pinId;
        EXPECT_EQ (reply.information, c.information) << "pin " << pinId;
        if (reply.status != STATUS_SUCCESS)
            continue;
        const auto format = valueAt<KSDATAFORMAT_WAVEFORMATEXTENSIBLE> (reply.data);
        // 104 bytes is the 64-byte KSDATAFORMAT header plus the 40-byte WAVEFORMATEXTENSIBLE.
        EXPECT_EQ (format.DataFormat.FormatSize, 104u);
        EXPECT_EQ (format.DataFormat.SampleSize, 4u);
        EXPECT_TRUE (format.DataFormat.MajorFormat == KSDATAFORMAT_TYPE_AUDIO);
        EXPECT_TRUE (format.DataFormat.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
        const auto& wave = format.WaveFormatExt;
        EXPECT_EQ (wave.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
        EXPECT_EQ (wave.Format.nChannels, 2);
        EXPECT_EQ (wave.Format.nSamplesPerSec, 48000u);
        EXPECT_EQ (wave.Format.wBitsPerSample, 16);
        EXPECT_EQ (wave.Samples.wValidBitsPerSample, 16);
        // Block align 4 is 2 channels × 2 bytes, and 192000 bytes per second is 48000 × 4.
        EXPECT_EQ (wave.Format.nBlockAlign, 4);
        EXPECT_EQ (wave.Format.nAvgBytesPerSec, 192000u);
        EXPECT_EQ (wave.Format.cbSize, 22);
        // Mask 3 is front left plus front right.
        EXPECT_EQ (wave.dwChannelMask, 3u);
        EXPECT_TRUE (wave.SubFormat == KSDATAFORMAT_SUBTYPE_PCM);
    }
}

// A wide caller range and a six-channel caller both settle to 16-bit stereo at 48000; 44100-only
// or 24-bit-only callers get no match; a zero buffer is a size query answered with overflow and
// 104; 103 bytes is refused as too small with 0.
const IntersectionCase intersectionCases[] = {
    {"wideCallerRange", audioRange (8, 8, 32, 8000, 192000), 104, STATUS_SUCCESS, 104},
    {"sixChannelsGetTwo", audioRange (6, 16, 16, 48000, 48000), 200, STATUS_SUCCESS, 104},
    {"only44100", audioRange (2, 16, 16, 44100, 44100), 104, STATUS_NO_MATCH, 0},
    {"only24Bits", audioRange (2, 24, 24, 48000, 48000), 104, STATUS_NO_MATCH, 0},
    {"sizeQuery", audioRange (2, 16, 16, 48000, 48000), 0, STATUS_BUFFER_OVERFLOW, 104},
    {"bufferTooSmall", audioRange (2, 16, 16, 48000, 48000), 103, STATUS_BUFFER_TOO_SMALL, 0},
};

INSTANTIATE_TEST_SUITE_P (AudioFilter, IntersectionTest, ::testing::ValuesIn (intersectionCases),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
// Topology and rate
bool volumeNodeConnected (const KSFILTER_DESCRIPTOR& descriptor)
{
    for (ULONG i = 0; i < descriptor.ConnectionsCount; ++i)
        if (descriptor.Connections[i].FromNode == volumeNode || descriptor.Connections[i].ToNode == volumeNode)
            return true;
    return false;
}

struct TopologyCase
{
    // Model the virtual headset is started as.
    usb::HeadsetModel model;
    std::uint32_t rate;
    // Whether the volume node must be wired into the render path.
    bool volumeInPath;
};

// Derives from StreamingFixture, not AudioFilterTest, so each case starts the device with its own
// model.
class TopologyTest : public StreamingFixture, public ::testing::WithParamInterface<TopologyCase>
{
};

TEST_P (TopologyTest, VolumeNodeSitsInTheRenderPathUnlessTheModelIsKnown)
{
    const auto& c = GetParam();
    ASSERT_TRUE (startVirtual (c.model));
    if (c.rate != 48000)
        driver->set (SET_RATE, {c.rate});
    filter = std::make_unique<KsFilter>();
    const auto* descriptor = filter->descriptor();
    ASSERT_NE (descriptor, nullptr);
    // The node is always declared; only the connection count, 5 with it and 4 without, changes.
    EXPECT_EQ (descriptor->NodeDescriptorsCount, 3u);
    EXPECT_EQ (descriptor->ConnectionsCount, c.volumeInPath ? 5u : 4u);
    EXPECT_EQ (volumeNodeConnected (*descriptor), c.volumeInPath);
}

// The known models leave the volume node out only at 48000; any other model, or a known model at
// another rate, gets it.
INSTANTIATE_TEST_SUITE_P (AudioFilter, TopologyTest,
                          ::testing::Values (TopologyCase{usb::HeadsetModel::known1, 48000, false},
                                             TopologyCase{usb::HeadsetModel::known2, 48000, false},
                                             TopologyCase{usb::HeadsetModel::other, 48000, true},
                                             TopologyCase{usb::HeadsetModel::known1, 44100, true},
                                             TopologyCase{usb::HeadsetModel::known1, 96000, true}));

TEST_F (AudioFilterTest, RateChangeLeavesOnlyTheNewRatesRanges)
{
    // A temporary filter opened at 48000 yields the reference string of the interface the rate
    // change must retire.
    const auto before = KsFilter().referenceString();
    driver->set (SET_RATE, {96000});

    // Every published interface with the old reference string must be disabled.
    for (auto& record : kernel::deviceInterfaces())
    {
        if (record.referenceString == before)
        {
            EXPECT_FALSE (record.enabled) << "the 48000 Hz filter is still published";
        }
    }

    filter = std::make_unique<KsFilter>();
    ASSERT_TRUE (filter->isOpen());
    EXPECT_NE (filter->referenceString(), before);
    for (const ULONG pinId : {0u, 2u})
    {
        const auto reply =
            filter->property (pinRequest (KSPROPSETID_Pin, KSPROPERTY_PIN_DATARANGES, KSPROPERTY_TYPE_GET, pinId), 512);
        ASSERT_EQ (reply.status, STATUS_SUCCESS);
        const auto header = valueAt<KSMULTIPLE_ITEM> (reply.data);
        // Each pin still lists two ranges, and each must now be pinned to 96000.
        ASSERT_EQ (header.Count, 2u);
        std::size_t offset = sizeof (KSMULTIPLE_ITEM);
        for (ULONG r = 0; r < header.Count; ++r)
        {
            const auto range = valueAt<KSDATARANGE_AUDIO> (reply.data, offset);
            EXPECT_EQ (range.MinimumSampleFrequency, 96000u);
            EXPECT_EQ (range.MaximumSampleFrequency, 96000u);
            // Ranges in a KSMULTIPLE_ITEM are 8-byte aligned, so a FormatSize of 84 would advance
            // the offset by 88.
            offset += (range.DataRange.FormatSize + 7) & ~7u;
        }
        // A 48000 caller no longer matches the new filter.
        EXPECT_EQ (filter->intersect (pinId, audioRange (2, 16, 16, 48000, 48000), 104).status, STATUS_NO_MATCH);
    }

    // And it streams at the new rate.
    setMicrophone (rampSample);
    // 5 ms at 96 kHz is 480 frames × 4 bytes per buffer.
    auto* capture = runCapturePin (20, 480 * 4);
    ASSERT_NE (capture, nullptr);
    advanceMs (30);
    const auto left = channelOf (capture->capturedSamples(), 2, 0);
    // 96 frames per ms over at least 20 of the 30 ms gives 1920 left samples or more.
    EXPECT_GE (left.size(), 96u * 20);
    EXPECT_TRUE (continuesRamp (left));
}

} // namespace
} // namespace vel::drivertest
