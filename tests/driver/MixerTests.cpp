// The mixer with no audio link: which source reaches the headphones and the capture endpoint, and
// how the switches and volumes scale them, measured exactly at the headphone pipe and on the
// capture pin.
#include "StreamingFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// A stereo 16-bit frame is 4 bytes, so transferFrames * 4 (960 bytes) is the size of a capture
// frame holding one transfer.
constexpr std::size_t transferFrames = 240; // 5 packets of 48 frames at 48 kHz, usbbuf 5

// Starts the virtual headset alone, so the only sources are the microphone and a render pin the
// test creates.
class MixerTest : public StreamingFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (startVirtual()); }
};

TEST_F (MixerTest, ToneOnTheMicrophoneReachesBothHeadphonesAndTheCaptureEndpoint)
{
    std::string error;
    driver->headset()->setMicrophoneSource (usb::MicrophoneSource::tone (1000, -20, error));
    setSwitch (SET_SWITCH_MONITOR, true);
    // 90 capture frames of one transfer each, enough to keep the pin fed through the 400 ms run.
    auto* capture = runCapturePin (90, transferFrames * 4);
    ASSERT_NE (capture, nullptr);

    advanceMs (400);

    const auto levels = driver->headset()->headphoneLevels();
    EXPECT_EQ (levels.sampleRate, 48000u);
    for (auto& channel : levels.channels)
    {
        EXPECT_NEAR (channel.rmsDb, -20.0, 0.5);
        EXPECT_NEAR (channel.peakDb, -20.0, 0.5);
    }
    const auto captured = capture->capturedSamples();
    // 48000 / 2 = 24000 samples, 12000 stereo frames or 250 ms of the 400 ms advanced.
    ASSERT_GE (captured.size(), 48000u / 2);
    EXPECT_NEAR (rmsDb (channelOf (captured, 2, 0)), -20.0, 0.5);
    // Both capture channels must be identical sample for sample, so the mono microphone is copied
    // into left and right.
    EXPECT_EQ (channelOf (captured, 2, 0), channelOf (captured, 2, 1));
}

//==============================================================================
// The microphone alternates +mic and -mic, so truncation toward zero shows on both signs; the
// render stream, when there is one, holds one value in both channels.
struct GainCase
{
    const char* label;
    std::int16_t mic;
    std::optional<std::int16_t> render;
    std::vector<std::pair<std::uint32_t, bool>> switches;
    std::vector<std::pair<VolumeIndex, std::uint32_t>> volumes;
    std::set<std::int16_t> headphones; // every value in transfers that are not all silence
    // Distinct values on the capture pin, zeros included; {0} means the capture carried only
    // silence.
    std::set<std::int16_t> capture;
};

class GainTest : public MixerTest, public ::testing::WithParamInterface<GainCase>
{
};

TEST_P (GainTest, ScalesAndRoutesExactly)
{
    const auto& c = GetParam();
    const auto mic = c.mic;
    // Even indices carry +mic and odd ones -mic, so each scaled set below holds one positive and
    // one negative value.
    setMicrophone ([mic] (std::uint64_t i) { return (std::int16_t) (i % 2 == 0 ? mic : -mic); });
    for (auto& [subCode, on] : c.switches)
        setSwitch (subCode, on);
    for (auto& [index, level] : c.volumes)
        setVolume (index, level);

    auto* capture = runCapturePin (20, transferFrames * 4);
    ASSERT_NE (capture, nullptr);
    if (c.render)
    {
        // 20 render frames of one transfer each, holding the case's value in both channels.
        ASSERT_NE (runRenderPin (std::vector (20, constantFrames (transferFrames, {*c.render, *c.render}))), nullptr);
    }

    // 60 ms is 12 transfers of 5 ms; the capture check below asks for at least 10 of them (4800
    // samples).
    advanceMs (60);

    ASSERT_FALSE (tap->transfers().empty()) << "nothing was sent to the headphones";
    const auto headphones = tap->audibleSamples();
    EXPECT_EQ (distinct (headphones), c.headphones);
    EXPECT_EQ (channelOf (headphones, 2, 0), channelOf (headphones, 2, 1)) << "left and right differ";
    const auto captured = capture->capturedSamples();
    EXPECT_GE (captured.size(), 10 * transferFrames * 2);
    EXPECT_EQ (distinct (captured), c.capture);
}

// Worked values: 1001 at 33 gives 1001*33/100 = 330.33, truncated to 330; with mic6dB the divisor
// is 50, giving 660; 1001 at 150 gives 1501; 30000 at 150 over 50 is 90000, clipped to 32767 and
// -32767, not -32768. Music plus mic is 30000+30000, clipped to 32767, and 30000-30000 = 0;
// playmain 50 then halves 32767 to 16383.
const GainCase gainCases[] = {
    {"monitor", 1001, {}, {{SET_SWITCH_MONITOR, true}}, {}, {1001, -1001}, {1001, -1001}},
    {"monitorOff", 1001, {}, {}, {}, {}, {1001, -1001}},
    {"recmainTruncatesTowardZero",
     1001,
     {},
     {{SET_SWITCH_MONITOR, true}},
     {{VOLUME_RECMAIN, 33}},
     {330, -330},
     {330, -330}},
    {"mic6dBHalvesTheDivisor",
     1001,
     {},
     {{SET_SWITCH_MONITOR, true}, {SET_SWITCH_MIC_6DB, true}},
     {{VOLUME_RECMAIN, 33}},
     {660, -660},
     {660, -660}},
    {"mic6dBSaturatesSymmetrically",
     30000,
     {},
     {{SET_SWITCH_MONITOR, true}, {SET_SWITCH_MIC_6DB, true}},
     {{VOLUME_RECMAIN, 150}},
     {32767, -32767},
     {32767, -32767}},
    {"recmainAbove100", 1001, {}, {{SET_SWITCH_MONITOR, true}}, {{VOLUME_RECMAIN, 150}}, {1501, -1501}, {1501, -1501}},
    {"closeMicSilencesEverything", 1001, {}, {{SET_SWITCH_MONITOR, true}, {SET_SWITCH_CLOSE_MIC, true}}, {}, {}, {0}},
    {"playmainScalesHeadphonesOnly",
     1001,
     {},
     {{SET_SWITCH_MONITOR, true}},
     {{VOLUME_PLAYMAIN, 37}},
     {370, -370},
     {1001, -1001}},
    {"rec12ScalesCaptureOnly",
     1001,
     {},
     {{SET_SWITCH_MONITOR, true}},
     {{VOLUME_REC12, 33}},
     {1001, -1001},
     {330, -330}},
    {"closeLiveSilencesCaptureOnly",
     1001,
     {},
     {{SET_SWITCH_MONITOR, true}, {SET_SWITCH_CLOSE_LIVE, true}},
     {},
     {1001, -1001},
     {0}},
    {"musicReachesHeadphonesNotCapture", 0, 1234, {}, {}, {1234}, {0}},
    {"play12ScalesRenderTowardZero", 0, -1001, {}, {{VOLUME_PLAY12, 33}}, {-330}, {0}},
    {"musicPlusMicSaturatesHigh", 30000, 30000, {{SET_SWITCH_MONITOR, true}}, {}, {32767, 0}, {30000, -30000}},
    {"musicPlusMicSaturatesLow", 30000, -30000, {{SET_SWITCH_MONITOR, true}}, {}, {0, -32767}, {30000, -30000}},
    {"playmainAfterSaturation",
     30000,
     30000,
     {{SET_SWITCH_MONITOR, true}},
     {{VOLUME_PLAYMAIN, 50}},
     {16383, 0},
     {30000, -30000}},
};

// Each case takes its label as the test name, so a failure names the rule that broke.
INSTANTIATE_TEST_SUITE_P (Mixer, GainTest, ::testing::ValuesIn (gainCases),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
class ReverseTest : public MixerTest, public ::testing::WithParamInterface<bool>
{
};

TEST_P (ReverseTest, SwapsTheHeadphoneChannels)
{
    const bool reverse = GetParam();
    setSwitch (SET_SWITCH_LR_REVERSE, reverse);
    // Left holds 1000 and right -2000, so a swap shows as each channel carrying the other's value.
    ASSERT_NE (runRenderPin (std::vector (20, constantFrames (transferFrames, {1000, -2000}))), nullptr);

    advanceMs (60);

    const auto headphones = tap->audibleSamples();
    ASSERT_FALSE (headphones.empty());
    EXPECT_EQ (distinct (channelOf (headphones, 2, 0)),
               std::set<std::int16_t>{reverse ? (std::int16_t) -2000 : (std::int16_t) 1000});
    EXPECT_EQ (distinct (channelOf (headphones, 2, 1)),
               std::set<std::int16_t>{reverse ? (std::int16_t) 1000 : (std::int16_t) -2000});
}

INSTANTIATE_TEST_SUITE_P (Mixer, ReverseTest, ::testing::Bool(),
                          [] (const auto& info)
                          { return info.param ? std::string ("reversed") : std::string ("straight"); });

// Frames that do not line up with the transfers: a packet's share is taken from the end of one
// frame and the start of the next, and nothing is lost or repeated at the seam.
TEST_F (MixerTest, RenderFramesSplitAcrossPacketsStayContinuous)
{
    std::vector<std::vector<std::int16_t>> frames;
    std::uint64_t next = 0;
    // 12 frames of 250 stereo frames each, with one ramp running across all of them and the same
    // value in both channels; 250 does not divide into 240-frame transfers.
    for (int f = 0; f < 12; ++f)
    {
        std::vector<std::int16_t> frame;
        for (int i = 0; i < 250; ++i, ++next)
            frame.insert (frame.end(), 2, rampSample (next));
        frames.push_back (frame);
    }
    ASSERT_NE (runRenderPin (frames), nullptr);

    advanceMs (50); // 10 packets of 240 frames take 2400 of the 3000 queued

    // 2400 frames fill the first 9 frames (2250) and only part of the 10th, so 9 are complete; the
    // position counts the 2400 frames sent, 2400 * 4 = 9600 bytes.
    EXPECT_EQ (renderPin->completedFrames(), 9u);
    const auto left = channelOf (tap->audibleSamples(), 2, 0);
    EXPECT_GE (left.size(), 8u * transferFrames);
    EXPECT_EQ (left.front(), 1);
    EXPECT_TRUE (continuesRamp (left));
    EXPECT_EQ (renderPin->position(), 10u * transferFrames * 4);
}

TEST_F (MixerTest, CaptureFramesSplitAcrossPacketsStayContinuous)
{
    setMicrophone (rampSample);
    // Capture frames of 250 stereo frames (1000 bytes), so each transfer's 240 frames are split
    // across two frames.
    auto* capture = runCapturePin (12, 250 * 4);
    ASSERT_NE (capture, nullptr);

    advanceMs (50);

    EXPECT_EQ (capture->completedFrames(), 9u);
    const auto left = channelOf (capture->capturedSamples(), 2, 0);
    // The 2400 captured frames complete 9 of the 250-frame capture frames, so the left channel has
    // 9 * 250 = 2250 samples, while position counts all 9600 bytes.
    EXPECT_EQ (left.size(), 9u * 250);
    EXPECT_EQ (left.front(), 1);
    EXPECT_TRUE (continuesRamp (left));
    EXPECT_EQ (capture->position(), 10u * transferFrames * 4);
}

TEST_F (MixerTest, SettingsApplyFromTheNextPacket)
{
    setMicrophone (rampSample);
    setSwitch (SET_SWITCH_MONITOR, true);
    advanceMs (30);
    ASSERT_TRUE (continuesRamp (channelOf (tap->audibleSamples(), 2, 0)));

    setSwitch (SET_SWITCH_CLOSE_MIC, true);
    advanceMs (15); // what was mixed before the switch may still be on its way
    // Clearing after the 15 ms drain leaves only packets mixed after the switch to be checked.
    tap->clear();
    advanceMs (30);
    EXPECT_TRUE (tap->audibleSamples().empty());
    // The headphones must keep getting transfers that carry silence; an empty tap would mean
    // sending stopped rather than the microphone being closed.
    EXPECT_FALSE (tap->transfers().empty()) << "the headphones got nothing at all";
}

} // namespace
} // namespace vel::drivertest
