// The microphone stream as the host sees it: packet sizes and pace per rate, what the sources sound
// like, and what happens to packets nobody collects.
#include "StreamHarness.h"

#include "WavFile.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cmath>
#include <optional>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <unistd.h>

namespace vel::usb::test
{
namespace
{
// Expected microphone behaviour for one sample rate, used to parameterise the pattern test below.
struct PatternCase
{
    std::uint32_t rate;
    ULONG packetsPerTransfer;
    microseconds interval;
    // Mono 16-bit frames, so a packet of n frames is 2n bytes; 44.1 kHz may use 44 or 45 frames,
    // the others always 48.
    std::vector<ULONG> allowedFrames; // per packet
    // Sum over all five transfers; at 44.1 kHz 441 frames in ten packets means one packet of 45
    // and nine of 44.
    std::size_t framesPer10ms;
};

class MicrophonePattern : public ::testing::TestWithParam<PatternCase>
{
};

// Five transfers in flight, as the driver keeps them, covering exactly 10 ms.
TEST_P (MicrophonePattern, PacketsFollowTheRateAndCompleteOnePacketIntervalApart)
{
    const auto& c = GetParam();
    StreamHarness bus (c.rate);
    // 2 × 1000 µs at 44.1 and 48 kHz, 4 × 500 µs at 96 kHz: every transfer spans 2 ms, so five
    // cover 10 ms.
    const auto transferTime = c.interval * c.packetsPerTransfer;

    std::vector<std::unique_ptr<IsoTransfer>> transfers;
    for (int i = 0; i < 5; ++i)
    {
        // The checks below treat each packet's slot as 96 bytes.
        transfers.push_back (bus.capture (c.packetsPerTransfer));
        ASSERT_EQ (bus.submit (*transfers.back()), STATUS_PENDING);
    }

    std::size_t frames = 0;
    for (std::size_t k = 0; k < transfers.size(); ++k)
    {
        auto& t = *transfers[k];
        // Queued transfers follow one another, so each finishes one transfer time after the
        // previous; 1 µs early it must still be pending.
        bus.advance (transferTime - microseconds (1));
        EXPECT_FALSE (t.completed) << "transfer " << k << " completed before its last packet";
        bus.advance (microseconds (1));
        ASSERT_TRUE (t.completed) << "transfer " << k;
        EXPECT_EQ (t.status, STATUS_SUCCESS);
        EXPECT_EQ (t.urb()->UrbHeader.Status, USBD_STATUS_SUCCESS);
        EXPECT_EQ (t.completionIrql, DISPATCH_LEVEL);
        // From a fresh bus the k-th transfer completes at 2, 4, 6, 8 and 10 ms.
        EXPECT_EQ (t.completedAt, transferTime * (k + 1));

        ULONG total = 0;
        for (ULONG i = 0; i < c.packetsPerTransfer; ++i)
        {
            const auto& p = t.iso().IsoPacket[i];
            EXPECT_EQ (p.Status, USBD_STATUS_SUCCESS);
            EXPECT_LE (p.Length, 96u) << "a packet must fit the driver's slot";
            // Length is in bytes and frames are 2 bytes, so Length / 2 is the frame count.
            EXPECT_NE (std::find (c.allowedFrames.begin(), c.allowedFrames.end(), p.Length / 2), c.allowedFrames.end())
                << p.Length / 2 << " frames in packet " << i;
            // The slot bytes after the packet's data must keep the 0xEE fill that IsoTransfer
            // gives the buffer.
            for (auto b = p.Offset + p.Length; b < (i + 1) * 96; ++b)
                ASSERT_EQ (t.buffer[b], 0xEE) << "written past packet " << i;
            total += p.Length;
        }
        // The device sets the transfer length to the sum of the packet lengths it wrote.
        EXPECT_EQ (t.iso().TransferBufferLength, total);
        frames += total / 2;
    }
    EXPECT_EQ (frames, c.framesPer10ms);
}

// Each case is named by its rate, for example
// Rates/MicrophonePattern.PacketsFollowTheRateAndCompleteOnePacketIntervalApart/44100.
INSTANTIATE_TEST_SUITE_P (Rates, MicrophonePattern,
                          ::testing::Values (PatternCase{44100, 2, microseconds (1000), {44, 45}, 441},
                                             PatternCase{48000, 2, microseconds (1000), {48}, 480},
                                             PatternCase{96000, 4, microseconds (500), {48}, 960}),
                          [] (const auto& info) { return std::to_string (info.param.rate); });

//==============================================================================
std::vector<std::int16_t> captureSamples (StreamHarness& bus, int transfers, ULONG packets)
{
    // Runs transfers one after another, advancing exactly one transfer time per transfer, so none
    // is missing when a packet is due and the collected samples are continuous.
    std::vector<std::int16_t> all;
    for (int i = 0; i < transfers; ++i)
    {
        auto t = bus.capture (packets);
        EXPECT_EQ (bus.submit (*t), STATUS_PENDING);
        // The advance is derived from the headset's own packet interval, so the same helper works
        // at 500 µs and 1000 µs intervals.
        bus.advance (bus.headset->packetInterval (HeadsetLayout::captureEndpoint) * packets);
        EXPECT_TRUE (t->completed);
        auto s = t->samples();
        all.insert (all.end(), s.begin(), s.end());
    }
    return all;
}

// Level on the scale where a full-scale sine reads 0 dBFS.
double rmsDbfs (const std::vector<std::int16_t>& s)
{
    // Sums squares as doubles so that squaring int16 values cannot overflow.
    double sum = 0.0;
    for (auto v : s)
        sum += (double) v * v;
    // For a sine of amplitude A the mean square is A²/2; the factor 2 undoes that, so the result
    // is 20·log10(A / 32767).
    return 20.0 * std::log10 (std::sqrt (2.0 * sum / s.size()) / 32767.0);
}

// Power of one frequency (Goertzel), normalised so that a sine of amplitude A reads about A^2 / 4.
double powerAt (const std::vector<std::int16_t>& s, double hertz, double rate)
{
    // `w` is the frequency in radians per sample, for example 2π·1000/48000 ≈ 0.131.
    const double w = 2.0 * M_PI * hertz / rate;
    double s1 = 0.0, s2 = 0.0;
    for (auto v : s)
    {
        // Goertzel recurrence: s0 = x + 2cos(w)·s1 − s2; after the loop s1 and s2 hold the last
        // two states.
        const double s0 = v + 2.0 * std::cos (w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double n = (double) s.size();
    // The squared magnitude grows as (A·n/2)², so dividing by n² gives about A²/4 whatever the
    // length.
    return (s1 * s1 + s2 * s2 - 2.0 * std::cos (w) * s1 * s2) / (n * n);
}

struct ToneCase
{
    std::uint32_t rate;
    double hertz;
    double dbfs;
};

class MicrophoneTone : public ::testing::TestWithParam<ToneCase>
{
};

// The check uses the power at the tone against the power 5% above and below it, which must be over
// 100 times (20 dB) smaller.
TEST_P (MicrophoneTone, HasItsFrequencyAndLevel)
{
    const auto& c = GetParam();
    StreamHarness bus (c.rate);
    std::string error;
    auto tone = MicrophoneSource::tone (c.hertz, c.dbfs, error);
    ASSERT_NE (tone, nullptr) << error;
    bus.headset->setMicrophoneSource (tone);

    // One second, so that every frequency here falls on a whole number of cycles.
    const auto samples = captureSamples (bus, 125, 8 * (c.rate == 96000 ? 2 : 1));
    // 125 transfers of 8 packets at 1 ms, or 16 packets at 0.5 ms for 96 kHz, make exactly one
    // second: as many samples as the rate.
    ASSERT_EQ (samples.size(), c.rate);

    EXPECT_NEAR (rmsDbfs (samples), c.dbfs, 0.1);
    const double at = powerAt (samples, c.hertz, c.rate);
    // Over one second, 1050 Hz and 950 Hz are whole-cycle frequencies distinct from the tone, so a
    // clean sine leaves almost no power there.
    EXPECT_GT (at, 100.0 * powerAt (samples, c.hertz * 1.05, c.rate));
    EXPECT_GT (at, 100.0 * powerAt (samples, c.hertz * 0.95, c.rate));
}

INSTANTIATE_TEST_SUITE_P (Tones, MicrophoneTone,
                          ::testing::Values (ToneCase{48000, 1000.0, -20.0}, ToneCase{44100, 1000.0, -20.0},
                                             ToneCase{96000, 440.0, -6.0}, ToneCase{48000, 5000.0, -40.0}));

TEST (MicrophoneSources, RefuseImpossibleTones)
{
    std::string error;
    // Zero frequency, a level above 0 dBFS and a NaN frequency are each refused with no source;
    // the NaN error text is not checked.
    EXPECT_EQ (MicrophoneSource::tone (0.0, -20.0, error), nullptr);
    EXPECT_NE (error.find ("frequency"), std::string::npos);
    error.clear();
    EXPECT_EQ (MicrophoneSource::tone (1000.0, 3.0, error), nullptr);
    EXPECT_NE (error.find ("level"), std::string::npos);
    EXPECT_EQ (MicrophoneSource::tone (NAN, -20.0, error), nullptr);
}

TEST (MicrophoneSources, SilenceIsTheDefaultAndNullMeansSilence)
{
    StreamHarness bus;
    std::string error;
    EXPECT_EQ (bus.headset->microphoneSourceDescription(), "silence");
    // A null source after a tone puts silence back, so the tone must not be heard.
    bus.headset->setMicrophoneSource (MicrophoneSource::tone (1000.0, 0.0, error));
    bus.headset->setMicrophoneSource (nullptr);
    // 2 transfers of 5 packets of 48 frames make 480 samples.
    const auto samples = captureSamples (bus, 2, 5);
    ASSERT_EQ (samples.size(), 480u);
    EXPECT_TRUE (std::all_of (samples.begin(), samples.end(), [] (auto v) { return v == 0; }));
}

//==============================================================================
class WavFiles : public ::testing::Test
{
protected:
    // Writes `samples` as a WAV file in the test folder through WavWriter and returns its path;
    // failures are reported without stopping the test.
    std::filesystem::path write (const std::string& name, std::uint32_t rate, std::uint16_t channels,
                                 const std::vector<std::int16_t>& samples)
    {
        auto path = folder / name;
        WavWriter w;
        std::string error;
        EXPECT_TRUE (w.open (path, rate, channels, error)) << error;
        EXPECT_TRUE (w.write (samples));
        w.close();
        return path;
    }

    std::filesystem::path writeBytes (const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        auto path = folder / name;
        // The unnamed stream is destroyed at the end of this statement, so the file is complete
        // before the path is used.
        std::ofstream (path, std::ios::binary).write ((const char*) bytes.data(), (std::streamsize) bytes.size());
        return path;
    }

    void SetUp() override
    {
        // Same per-test folder scheme as the headphone tests, with its own prefix.
        folder =
            std::filesystem::temp_directory_path() / ("vel-usb-wav-" + std::to_string (::getpid()) + "-" +
                                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories (folder);
    }
    void TearDown() override { std::filesystem::remove_all (folder); }

    std::filesystem::path folder;
};

// Values i·step; ramp(1000, 3) reaches 2997, well inside int16.
std::vector<std::int16_t> ramp (int n, int step = 1)
{
    std::vector<std::int16_t> r (n);
    for (int i = 0; i < n; ++i)
        r[i] = (std::int16_t) (i * step);
    return r;
}

TEST_F (WavFiles, LoopAndLoseThePacketsNobodyCollects)
{
    StreamHarness bus (48000);
    std::string error;
    // A 100-frame mono ramp at the stream rate, so no resampling takes place and values map one to
    // one.
    auto source = MicrophoneSource::wavFile (write ("ramp.wav", 48000, 1, ramp (100)), error);
    ASSERT_NE (source, nullptr) << error;
    bus.headset->setMicrophoneSource (source);

    // 240 frames: the 100-frame file plays 2.4 times.
    auto first = captureSamples (bus, 1, 5);
    // 5 packets of 48 frames: 240 samples, with i % 100 showing the file restarts after frame 99.
    ASSERT_EQ (first.size(), 240u);
    for (std::size_t i = 0; i < first.size(); ++i)
        ASSERT_EQ (first[i], (std::int16_t) (i % 100)) << "sample " << i;

    // 3 ms with no transfer queued: 144 frames the device sent into the void.
    bus.advance (milliseconds (3));
    auto after = captureSamples (bus, 1, 1);
    ASSERT_EQ (after.size(), 48u);
    // The 3 ms with nothing queued still used up 144 frames, so the next packet starts at (240 +
    // 144) % 100 = 84.
    EXPECT_EQ (after[0], (std::int16_t) ((240 + 144) % 100));
}

// The real-time bus produces a transfer's packets together when it completes, up to a transfer
// after the first of them was spoken: a source set meanwhile is heard only from the packet that
// ends after the moment it was set, and packets lost in a gap belong to the source heard then.
TEST_F (WavFiles, ASourceIsHeardFromTheMomentItWasSetWhenPacketsComeLate)
{
    // A stand-alone bus time starting at 2.5 ms, read by the headset through the clock installed
    // below.
    std::atomic<std::int64_t> busNow{2500};
    StreamHarness bus (48000);
    // The lambda captures busNow by reference, so later assignments move the headset's clock.
    bus.headset->setBusClock ([&] { return VirtualHeadset::BusTime (busNow.load()); });
    std::string error;
    auto first = MicrophoneSource::wavFile (write ("ramp.wav", 48000, 1, ramp (1000)), error);
    auto second = MicrophoneSource::wavFile (write ("ramp3.wav", 48000, 1, ramp (1000, 3)), error);
    ASSERT_NE (first, nullptr) << error;
    ASSERT_NE (second, nullptr) << error;

    // Buffer of the largest packet the microphone may produce.
    std::array<std::uint8_t, VirtualHeadset::maxMicrophonePacketBytes> packet{};
    // The second sample of the packet that ends at `end` (the first is 0 in silence and ramps alike).
    auto secondSample = [&] (microseconds end)
    {
        // Produces one packet ending at `end`; a 48-frame packet is 96 bytes.
        const auto bytes = bus.headset->produceMicrophonePacket (packet, false, end);
        EXPECT_EQ (bytes, std::optional<std::size_t> (96u));
        // The second sample tells the sources apart: silence gives 0, the ramp 1 and the tripled
        // ramp 3 at that point.
        return (std::int16_t) (packet[2] | (packet[3] << 8));
    };

    bus.headset->setMicrophoneSource (first); // at 2.5 ms
    EXPECT_EQ (bus.headset->microphoneSourceDescription(), first->description());
    EXPECT_EQ (bus.headset->microphoneSourceHeardFrom(), std::nullopt);
    // Produced now, but spoken over 1-2 ms and 1.5-2.5 ms: still the silence before.
    EXPECT_EQ (secondSample (microseconds (2000)), 0);
    EXPECT_EQ (secondSample (microseconds (2500)), 0);
    // The packet spanning 2–3 ms ends after 2.5 ms, so it is the first one heard; it starts the
    // ramp, and heardFrom becomes its start, 2 ms.
    EXPECT_EQ (secondSample (microseconds (3000)), 1);
    EXPECT_EQ (bus.headset->microphoneSourceHeardFrom(), std::optional (microseconds (2000)));
    // The next packet is 48 frames further into the ramp: sample 49.
    EXPECT_EQ (secondSample (microseconds (4000)), 49);

    // The second source is set at 10.5 ms while five packets ending from 9 ms on go uncollected:
    // the first loses two of them (96 frames), the second three (144 frames).
    busNow = 10500;
    bus.headset->setMicrophoneSource (second);
    // Five skipped packets of 1 ms end at 9, 10, 11, 12 and 13 ms: the two ending by 10.5 ms
    // belong to the first source and the last three to the second, heard from 10 ms.
    bus.headset->skipMicrophonePackets (5, microseconds (9000), microseconds (1000));
    EXPECT_EQ (bus.headset->microphoneSourceHeardFrom(), std::optional (microseconds (10000)));
    // The second source has lost 144 frames, so the packet ending at 14 ms starts there and its
    // second sample is frame 145 × 3 = 435.
    EXPECT_EQ (secondSample (microseconds (14000)), 3 * 145);
}

TEST_F (WavFiles, OtherRatesAreResampledAndStereoIsMixedDown)
{
    StreamHarness bus (48000);
    std::string error;
    // 24 kHz stereo: left ramps by 200, right by 100, so the mono mix ramps by 150 a file frame and
    // by 75 a stream frame.
    std::vector<std::int16_t> stereo;
    // 200 stereo frames at 24 kHz: 400 frames at 48 kHz, more than the 192 captured.
    for (int i = 0; i < 200; ++i)
    {
        stereo.push_back ((std::int16_t) (200 * i));
        stereo.push_back ((std::int16_t) (100 * i));
    }
    auto source = MicrophoneSource::wavFile (write ("stereo24k.wav", 24000, 2, stereo), error);
    ASSERT_NE (source, nullptr) << error;
    // The description gives file name, file rate and channel layout.
    EXPECT_EQ (source->description(), "file stereo24k.wav (24000 Hz, stereo)");
    bus.headset->setMicrophoneSource (source);

    // 4 packets of 48 frames make 192 samples.
    auto samples = captureSamples (bus, 1, 4);
    ASSERT_EQ (samples.size(), 192u);
    // Each stream frame is half a file frame, and odd frames land midway between file frames, so
    // linear interpolation gives 75·i throughout.
    for (std::size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i], (std::int16_t) (75 * i)) << "sample " << i;
}

TEST_F (WavFiles, UnusableFilesAreRefusedWithAReason)
{
    // Builds a 16-byte fmt chunk with the given format code, channel count and bit depth, followed
    // by a 4-byte data chunk.
    const auto header = [] (std::uint16_t format, std::uint16_t channels, std::uint16_t bits)
    {
        std::vector<std::uint8_t> b = {'R', 'I', 'F', 'F', 40,  0,   0,  0, 'W', 'A',
                                       'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0,   0};
        const auto put16 = [&] (std::uint16_t v) { b.insert (b.end(), {(std::uint8_t) v, (std::uint8_t) (v >> 8)}); };
        put16 (format);
        put16 (channels);
        b.insert (b.end(), {0x80, 0xBB, 0, 0, 0, 0, 0, 0});
        // Block align is channels × bits / 8, kept consistent so only the tested field makes the
        // file unusable.
        put16 ((std::uint16_t) (channels * bits / 8));
        put16 (bits);
        b.insert (b.end(), {'d', 'a', 't', 'a', 4, 0, 0, 0, 1, 2, 3, 4});
        return b;
    };
    // Each case names a file and a phrase its refusal must contain: a missing file, a text file,
    // 8-bit and float formats, six channels, and a RIFF/WAVE header with no chunks at all.
    struct Case
    {
        std::filesystem::path path;
        std::string reason;
    } cases[] = {
        {folder / "missing.wav", "cannot open"},
        {writeBytes ("text.wav", {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '!'}), "not a WAV file"},
        {writeBytes ("8bit.wav", header (1, 1, 8)), "16-bit PCM"},
        {writeBytes ("float.wav", header (3, 1, 32)), "16-bit PCM"},
        {writeBytes ("surround.wav", header (1, 6, 16)), "6 channels"},
        {writeBytes ("empty.wav", {'R', 'I', 'F', 'F', 4, 0, 0, 0, 'W', 'A', 'V', 'E'}), "no format chunk"},
    };
    for (auto& c : cases)
    {
        std::string error;
        EXPECT_EQ (MicrophoneSource::wavFile (c.path, error), nullptr) << c.path;
        EXPECT_NE (error.find (c.reason), std::string::npos) << c.path << ": " << error;
    }
}
} // namespace
} // namespace vel::usb::test
