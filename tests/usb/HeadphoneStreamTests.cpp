// The headphone stream: pace of the OUT pipe, the meter, and recordings of what the host sent.
#include "StreamHarness.h"

#include "WavFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace vel::usb::test
{
namespace
{
// `frames` stereo frames of two sines: left at `leftPeak`, right at `rightPeak` (linear), from `start`.
std::vector<std::int16_t> stereoTone (std::size_t start, std::size_t frames, double leftPeak, double rightPeak,
                                      double rate = 48000.0)
{
    // Samples are interleaved left then right, so each frame adds two values and the vector holds
    // 2 × frames samples.
    std::vector<std::int16_t> s;
    for (std::size_t i = start; i < start + frames; ++i)
    {
        // The phase comes from the absolute frame index `i`, so consecutive calls with a running
        // `start` join into one unbroken sine; at 48 kHz a 1 kHz cycle is exactly 48 frames.
        const double x = std::sin (2.0 * M_PI * 1000.0 * (double) i / rate);
        // Peaks are fractions of 32767, so 0.5 gives samples up to about 16384 and reads
        // 20·log10(0.5) ≈ −6.02 dB.
        s.push_back ((std::int16_t) std::lround (32767.0 * leftPeak * x));
        s.push_back ((std::int16_t) std::lround (32767.0 * rightPeak * x));
    }
    return s;
}

// Plays `ms` milliseconds of stereoTone in one-packet transfers, one at a time.
void playTone (StreamHarness& bus, std::size_t& frame, int ms, double left, double right)
{
    // Each pass plays one 48-frame packet, which is 1 ms at 48 kHz, and advances the bus by
    // exactly that interval so the transfer completes before the next is built.
    for (int i = 0; i < ms; ++i)
    {
        auto t = bus.playback ({stereoTone (frame, 48, left, right)});
        frame += 48;
        // A gtest ASSERT here ends only this helper, not the calling test.
        ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
        bus.advance (milliseconds (1));
        ASSERT_TRUE (t->completed);
        ASSERT_EQ (t->status, STATUS_SUCCESS);
    }
}

// Each test gets a harness at 48 kHz and its own temporary folder, named by process id and test
// name so concurrent runs do not share files; the folder and its contents are removed after the
// test.
class HeadphoneStream : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder =
            std::filesystem::temp_directory_path() / ("vel-usb-hp-" + std::to_string (::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories (folder);
    }
    void TearDown() override { std::filesystem::remove_all (folder); }

    StreamHarness bus{48000};
    std::filesystem::path folder;
};

TEST_F (HeadphoneStream, TransfersTakeOnePacketIntervalPerPacket)
{
    // Packet interval per rate: 48 kHz gives 1000 µs and 96 kHz gives 500 µs; the same bus is
    // reused, so the second pass also checks that setRate changes the pace.
    for (auto [rate, interval] : {std::pair{48000u, 1000}, std::pair{96000u, 500}})
    {
        bus.setRate (rate);
        const auto start = bus.bus.now();
        // Four packets of 96 zero samples (48 stereo frames each), so one transfer spans 4 × 1000
        // = 4000 µs at 48 kHz or 4 × 500 = 2000 µs at 96 kHz.
        auto t = bus.playback (std::vector<std::vector<std::int16_t>> (4, std::vector<std::int16_t> (96)));
        ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
        // One microsecond short of the last packet's end (3999 µs or 1999 µs) the transfer must
        // still be pending, so completion is tied to the final packet and not to submission.
        bus.advance (microseconds (4 * interval - 1));
        EXPECT_FALSE (t->completed) << rate;
        bus.advance (microseconds (1));
        ASSERT_TRUE (t->completed) << rate;
        EXPECT_EQ (t->completedAt - start, microseconds (4 * interval));
        EXPECT_EQ (t->status, STATUS_SUCCESS);
        // recordCompletion stores the IRQL it ran at, so this checks that completion happens at
        // DISPATCH_LEVEL.
        EXPECT_EQ (t->completionIrql, DISPATCH_LEVEL);
        for (ULONG i = 0; i < 4; ++i)
            EXPECT_EQ (t->iso().IsoPacket[i].Status, USBD_STATUS_SUCCESS);
    }
}

TEST_F (HeadphoneStream, MeterReadsEachChannelsPeakAndRms)
{
    // Before anything is played the meter holds no frames and every channel sits at the floor.
    EXPECT_EQ (bus.headset->headphoneLevels().frames, 0u);
    EXPECT_EQ (bus.headset->headphoneLevels().channels[0].rmsDb, HeadphoneLevels::floorDb);

    std::size_t frame = 0;
    // 300 packets of 48 frames give the 14400 frames checked below.
    playTone (bus, frame, 300, 0.5, 0.1);
    auto levels = bus.headset->headphoneLevels();
    EXPECT_EQ (levels.sampleRate, 48000u);
    EXPECT_EQ (levels.frames, 14400u);
    // RMS reads the same as peak because the meter uses the scale where a full-scale sine is 0 dB;
    // left 0.5 gives −6.02 dB and right 0.1 gives −20 dB.
    EXPECT_NEAR (levels.channels[0].peakDb, -6.02, 0.05);
    EXPECT_NEAR (levels.channels[0].rmsDb, -6.02, 0.05);
    EXPECT_NEAR (levels.channels[1].peakDb, -20.0, 0.05);
    EXPECT_NEAR (levels.channels[1].rmsDb, -20.0, 0.05);

    // The window forgets: after 300 ms of a quieter left channel only that is left.
    playTone (bus, frame, 300, 0.05, 0.1);
    // Only the last 300 ms count, so left now reflects 0.05 alone: 20·log10(0.05) ≈ −26.02 dB;
    // right is unchanged at 0.1.
    levels = bus.headset->headphoneLevels();
    EXPECT_NEAR (levels.channels[0].peakDb, -26.02, 0.05);
    EXPECT_NEAR (levels.channels[0].rmsDb, -26.02, 0.05);
}

TEST_F (HeadphoneStream, EmptyPacketsPlaySilenceForTheirInterval)
{
    std::size_t frame = 0;
    playTone (bus, frame, 300, 0.5, 0.5);
    // Eight packets with no samples at all; the transfer buffer length is zero.
    auto t = bus.playback (std::vector<std::vector<std::int16_t>> (8));
    ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
    // Each empty packet still takes its 1 ms. The 8 ms of silence replaces 8 ms of tone in the 300
    // ms window, so the mean square falls to 292/300 and RMS to about −6.02 − 0.12 = −6.14 dB.
    bus.advance (milliseconds (8));
    ASSERT_TRUE (t->completed);
    EXPECT_EQ (t->status, STATUS_SUCCESS);
    // 8 of the window's 300 ms are now silent.
    EXPECT_NEAR (bus.headset->headphoneLevels().channels[0].rmsDb, -6.02 + 10.0 * std::log10 (292.0 / 300.0), 0.05);
}

TEST_F (HeadphoneStream, RecordingHoldsExactlyWhatWasPlayed)
{
    const auto path = folder / "headphones.wav";
    std::string error;
    // 0.02 s at 48 kHz asks for 960 frames, after which the recording finishes by itself.
    ASSERT_TRUE (bus.headset->recordHeadphones (path, 0.02, error)) << error;
    EXPECT_TRUE (bus.headset->headphoneRecording().running);

    std::size_t frame = 0;
    // 19 ms is 912 frames, short of 960, so the recording is still running afterwards.
    playTone (bus, frame, 19, 0.5, 0.25);
    EXPECT_TRUE (bus.headset->headphoneRecording().running);
    // Five more packets bring the total to 1152 frames; only the first 960 may reach the file.
    playTone (bus, frame, 5, 0.5, 0.25);

    // A zero timeout returns the current state at once; the recording is already done here.
    const auto done = bus.headset->waitForHeadphoneRecording (milliseconds (0));
    EXPECT_FALSE (done.running);
    EXPECT_EQ (done.error, "");
    EXPECT_EQ (done.framesWritten, 960u);

    std::ifstream in (path, std::ios::binary);
    std::vector<std::uint8_t> bytes ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    // A 44-byte header plus 960 frames × 2 channels × 2 bytes = 3840 data bytes.
    ASSERT_EQ (bytes.size(), 44u + 960 * 4);
    // The header fields are little-endian, so the readers below assemble bytes lowest first.
    const auto u32 = [&] (std::size_t at)
    { return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | bytes[at + 3] << 24; };
    const auto u16 = [&] (std::size_t at) { return bytes[at] | bytes[at + 1] << 8; };
    EXPECT_EQ (std::string (bytes.begin(), bytes.begin() + 4), "RIFF");
    // The RIFF size excludes its first 8 bytes: 36 header bytes after them plus 3840 data bytes.
    EXPECT_EQ (u32 (4), 36 + 960 * 4);
    EXPECT_EQ (std::string (bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
    EXPECT_EQ (u32 (16), 16);
    EXPECT_EQ (u16 (20), 1);     // PCM
    EXPECT_EQ (u16 (22), 2);     // stereo
    EXPECT_EQ (u32 (24), 48000); // rate
    // Byte rate is 48000 × 4 and block align is 4: two 16-bit channels per frame.
    EXPECT_EQ (u32 (28), 48000 * 4);
    EXPECT_EQ (u16 (32), 4);
    EXPECT_EQ (u16 (34), 16);
    EXPECT_EQ (std::string (bytes.begin() + 36, bytes.begin() + 40), "data");
    EXPECT_EQ (u32 (40), 960 * 4);

    // Playback began at frame 0 after the recording started, so the file must match the first 960
    // generated frames exactly.
    const auto expected = stereoTone (0, 960, 0.5, 0.25);
    auto audio = readWavFile (path, error);
    ASSERT_TRUE (audio) << error;
    EXPECT_EQ (audio->samples, expected);
}

TEST_F (HeadphoneStream, RecordingRequestsThatCannotWorkAreRefused)
{
    std::string error;
    // A length of zero seconds is refused before any file is made.
    EXPECT_FALSE (bus.headset->recordHeadphones (folder / "a.wav", 0.0, error));
    EXPECT_NE (error.find ("seconds"), std::string::npos) << error;
    // A missing parent folder makes the file impossible to create, and the error says so.
    EXPECT_FALSE (bus.headset->recordHeadphones (folder / "no" / "such" / "folder.wav", 1.0, error));
    EXPECT_NE (error.find ("cannot create"), std::string::npos) << error;

    ASSERT_TRUE (bus.headset->recordHeadphones (folder / "first.wav", 1.0, error)) << error;
    // A second request while the first runs is refused without touching the disk.
    EXPECT_FALSE (bus.headset->recordHeadphones (folder / "second.wav", 1.0, error));
    EXPECT_NE (error.find ("still running"), std::string::npos) << error;
    EXPECT_FALSE (std::filesystem::exists (folder / "second.wav"));

    // Nothing plays, so the recording waits; stopping it keeps a valid, empty file.
    EXPECT_TRUE (bus.headset->waitForHeadphoneRecording (milliseconds (1)).running);
    // Stopping a recording that got no frames leaves a header-only file: the 44 bytes checked
    // below.
    bus.headset->stopHeadphoneRecording();
    const auto state = bus.headset->headphoneRecording();
    EXPECT_FALSE (state.running);
    EXPECT_NE (state.error.find ("stopped"), std::string::npos);
    EXPECT_EQ (std::filesystem::file_size (folder / "first.wav"), 44u);
}

TEST_F (HeadphoneStream, RateChangeEndsARecordingWithWhatItHas)
{
    std::string error;
    // One second of recording at 48 kHz, far more than will be played.
    ASSERT_TRUE (bus.headset->recordHeadphones (folder / "r.wav", 1.0, error)) << error;
    std::size_t frame = 0;
    // 10 packets of 48 frames: the 480 frames the file should end with.
    playTone (bus, frame, 10, 0.5, 0.5);
    bus.setRate (44100);
    // One packet of 88 samples (44 stereo frames) fits the new 44.1 kHz rate of about 44.1 frames
    // per millisecond.
    auto t = bus.playback ({std::vector<std::int16_t> (88)});
    ASSERT_EQ (bus.submit (*t), STATUS_PENDING);
    bus.advance (milliseconds (1));

    // The rate change ends the recording with the 480 frames already written; the 44.1 kHz packet
    // is not added.
    const auto state = bus.headset->headphoneRecording();
    EXPECT_FALSE (state.running);
    EXPECT_EQ (state.framesWritten, 480u);
    EXPECT_NE (state.error.find ("rate changed"), std::string::npos) << state.error;
    auto audio = readWavFile (folder / "r.wav", error);
    ASSERT_TRUE (audio) << error;
    EXPECT_EQ (audio->frames(), 480u);
}
} // namespace
} // namespace vel::usb::test
