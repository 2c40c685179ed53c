// The audio engine against the driver: what the microphone and Windows playback become at the
// capture endpoint and the headphones under the mixer's switches and volumes, the engine following
// the filter through a rate change and an unplug, the volume node, and the verbs.
#include "AudioMachine.h"
#include "SignalMeasure.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

namespace vel::hosttest
{
namespace
{
using namespace std::chrono_literals;
using channel::CommandSubCode;

constexpr double silent = -90.0; // anything quieter counts as silence
// Measured levels count as matching within half a decibel, enough to absorb the rounding in
// expected values such as -26.02.
constexpr double levelTolerance = 0.5;

// A tone that cannot be made is recorded as a failure without stopping the test, and the null
// source is handed on.
std::shared_ptr<usb::MicrophoneSource> micTone (double hertz, double dbfs)
{
    std::string error;
    auto source = usb::MicrophoneSource::tone (hertz, dbfs, error);
    EXPECT_NE (source, nullptr) << error;
    return source;
}

// An expected level at or below silent only requires the measurement to be quieter than silent,
// since a muted path has no exact level; closeMic's -120 relies on this.
void expectLevel (double measured, double expected, const std::string& what)
{
    if (expected <= silent)
        EXPECT_LT (measured, silent) << what;
    else
        EXPECT_NEAR (measured, expected, levelTolerance) << what;
}

// ASSERT inside a helper returns only from the helper, so the calling test goes on after a failed
// play.
void play (AudioMachine& m, std::unique_ptr<host::RenderSource> source)
{
    std::string description, error;
    ASSERT_TRUE (m.engine().play (std::move (source), description, error)) << error;
}

std::unique_ptr<host::RenderSource> tone (double hertz, double dbfs)
{
    std::string error;
    auto source = host::RenderSource::tone (hertz, dbfs, error);
    EXPECT_NE (source, nullptr) << error;
    return source;
}

//==============================================================================
// The microphone with no link attached and the monitor on, under each setting that acts on it.
struct MicrophoneCase
{
    const char* name;
    // Each pair is a sub-code for AudioMachine::set and its arguments, sent in order after the
    // monitor switch is on.
    std::vector<std::pair<std::uint32_t, std::vector<std::uint32_t>>> commands;
    // Expected levels in dBFS for the -20 dBFS microphone tone at the capture endpoint and at the
    // headphones.
    double captureDb;
    double headphoneDb;
};

// Lets gtest print a case by its name instead of its raw bytes.
void PrintTo (const MicrophoneCase& c, std::ostream* out)
{
    *out << c.name;
}

class MicrophonePath : public ::testing::TestWithParam<MicrophoneCase>
{
};

TEST_P (MicrophonePath, ReachesCaptureAndHeadphonesAtTheMixedLevel)
{
    const auto& c = GetParam();
    AudioMachine m;
    m.headset()->setMicrophoneSource (micTone (1000, -20));
    m.set (channel::SET_SWITCH_MONITOR, {1});
    for (auto& [subCode, arguments] : c.commands)
        m.set (subCode, arguments);

    const auto path = m.file ("capture.wav");
    const auto recording = m.recordCapture (path, 0.4);
    ASSERT_TRUE (recording.error.empty()) << recording.error;
    // 0.4 s at 48000 Hz is 19200 frames, so the file must hold exactly the requested length.
    EXPECT_EQ (recording.framesWritten, 19200u);

    auto audio = readRecording (path);
    ASSERT_TRUE (audio);
    EXPECT_EQ (audio->sampleRate, 48000u);
    ASSERT_EQ (audio->channels, 2);
    const auto capture = measure (*audio);
    for (int channel = 0; channel < 2; ++channel)
    {
        expectLevel (capture[channel].rmsDb, c.captureDb, "capture RMS, channel " + std::to_string (channel));
        expectLevel (capture[channel].peakDb, c.captureDb, "capture peak, channel " + std::to_string (channel));
        // A silent channel has no pitch to measure, so the frequency is checked only when the tone
        // should be heard.
        if (c.captureDb > silent)
        {
            EXPECT_NEAR (capture[channel].hertz, 1000.0, 5.0);
        }
    }

    // The headset's own measure of what it plays; every case expects the same level here as at
    // capture.
    const auto headphones = m.headset()->headphoneLevels();
    EXPECT_EQ (headphones.sampleRate, 48000u);
    for (int channel = 0; channel < 2; ++channel)
        expectLevel (headphones.channels[channel].rmsDb, c.headphoneDb,
                     "headphone RMS, channel " + std::to_string (channel));
}

// -26.02 is -20 dB plus 20·log10(0.5) and -13.98 is -20 dB plus 20·log10(2), so recmainvol 50 is
// expected to halve the amplitude and the 6 dB switch to double it; the lambda names each instance
// after its case.
INSTANTIATE_TEST_SUITE_P (
    Settings, MicrophonePath,
    ::testing::Values (MicrophoneCase{"plain", {}, -20.0, -20.0},
                       MicrophoneCase{
                           "recmainvolHalf", {{channel::SET_VOLUME, {channel::VOLUME_RECMAIN, 50}}}, -26.02, -26.02},
                       MicrophoneCase{"mic6dB", {{channel::SET_SWITCH_MIC_6DB, {1}}}, -13.98, -13.98},
                       MicrophoneCase{"closeMic", {{channel::SET_SWITCH_CLOSE_MIC, {1}}}, -120.0, -120.0},
                       MicrophoneCase{"lrReverse", {{channel::SET_SWITCH_LR_REVERSE, {1}}}, -20.0, -20.0}),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (RenderPath, PlayedToneReachesTheHeadphonesOnlyAndFollowsPlay12vol)
{
    AudioMachine m;
    play (m, tone (440, -20));
    // 400 ms of virtual time is 200 steps of 2 ms, after which the headphones must carry the tone
    // at its own level.
    m.run (400ms);
    auto levels = m.headset()->headphoneLevels();
    expectLevel (levels.channels[0].rmsDb, -20.0, "left");
    expectLevel (levels.channels[1].rmsDb, -20.0, "right");

    // Windows playback goes to the headphones, not to the capture endpoint.
    const auto path = m.file ("capture.wav");
    m.recordCapture (path, 0.2);
    auto audio = readRecording (path);
    ASSERT_TRUE (audio);
    EXPECT_LT (measure (*audio)[0].peakDb, silent);

    // -26.02 again: play12vol at 50 is expected to halve the amplitude as recmainvol does for the
    // microphone.
    m.set (channel::SET_VOLUME, {channel::VOLUME_PLAY12, 50});
    m.run (400ms);
    levels = m.headset()->headphoneLevels();
    expectLevel (levels.channels[0].rmsDb, -26.02, "left at play12vol 50");
    expectLevel (levels.channels[1].rmsDb, -26.02, "right at play12vol 50");

    // After stopPlaying the headphones must fall silent and the engine must report it no longer
    // renders.
    m.engine().stopPlaying();
    m.run (400ms);
    EXPECT_LT (m.headset()->headphoneLevels().channels[0].peakDb, silent);
    EXPECT_FALSE (m.engine().status().rendering);
}

TEST (RenderPath, LrReverseSwapsTheHeadphoneChannels)
{
    AudioMachine m;
    // A file with the tone on the left only, at half the endpoint's rate (played resampled).
    const auto path = m.file ("left.wav");
    {
        usb::WavWriter writer;
        std::string error;
        ASSERT_TRUE (writer.open (path, 24000, 2, error)) << error;
        std::vector<std::int16_t> samples;
        // 24000 frames at 24000 Hz is one second of a 500 Hz sine on the left and zeros on the
        // right; 3277 is about a tenth of 32767, and 20·log10(0.1) = -20 dB, the level expected
        // below.
        for (int i = 0; i < 24000; ++i)
        {
            samples.push_back (
                (std::int16_t) std::lround (3277.0 * std::sin (2 * std::numbers::pi * 500.0 * i / 24000.0)));
            samples.push_back (0);
        }
        ASSERT_TRUE (writer.write (samples));
    }
    std::string error;
    auto source = host::RenderSource::wavFile (path, error);
    ASSERT_NE (source, nullptr) << error;
    play (m, std::move (source));

    // Before the swap only the left channel carries the tone.
    m.run (400ms);
    auto levels = m.headset()->headphoneLevels();
    expectLevel (levels.channels[0].rmsDb, -20.0, "left");
    EXPECT_LT (levels.channels[1].peakDb, silent);

    m.set (channel::SET_SWITCH_LR_REVERSE, {1});
    m.run (400ms);
    levels = m.headset()->headphoneLevels();
    EXPECT_LT (levels.channels[0].peakDb, silent);
    expectLevel (levels.channels[1].rmsDb, -20.0, "right after the swap");

    // A short headphone recording confirms by pitch that the right channel, index 1, now carries
    // the file's 500 Hz tone.
    const auto recordingPath = m.file ("heard.wav");
    ASSERT_TRUE (m.headset()->recordHeadphones (recordingPath, 0.2, error)) << error;
    m.run (300ms);
    auto heard = readRecording (recordingPath);
    ASSERT_TRUE (heard);
    EXPECT_NEAR (measure (*heard, 0)[1].hertz, 500.0, 10.0);
}

//==============================================================================
TEST (FilterFollowing, RateChangeReopensBothEndpointsAtTheNewRate)
{
    AudioMachine m;
    m.headset()->setMicrophoneSource (micTone (1000, -20));
    play (m, tone (440, -20));
    // Before the change both ends run at 48000 Hz.
    m.run (100ms);
    EXPECT_EQ (m.engine().status().renderRate, 48000u);

    // After SET_RATE the engine must have reopened its endpoints at least once and go on rendering
    // at 96000 Hz.
    m.set (channel::SET_RATE, {96000});
    m.run (400ms);
    const auto status = m.engine().status();
    EXPECT_TRUE (status.rendering);
    EXPECT_EQ (status.renderRate, 96000u);
    EXPECT_GE (status.reopened, 1u);

    const auto levels = m.headset()->headphoneLevels();
    EXPECT_EQ (levels.sampleRate, 96000u);
    expectLevel (levels.channels[0].rmsDb, -20.0, "headphones at 96 kHz");

    // A recording started after the change is made at the new rate and still holds the 1000 Hz
    // microphone tone.
    const auto path = m.file ("capture96.wav");
    const auto recording = m.recordCapture (path, 0.2);
    EXPECT_TRUE (recording.error.empty()) << recording.error;
    EXPECT_EQ (recording.sampleRate, 96000u);
    auto audio = readRecording (path);
    ASSERT_TRUE (audio);
    EXPECT_EQ (audio->sampleRate, 96000u);
    const auto capture = measure (*audio);
    expectLevel (capture[0].rmsDb, -20.0, "capture at 96 kHz");
    EXPECT_NEAR (capture[0].hertz, 1000.0, 5.0);
}

TEST (FilterFollowing, RateChangeEndsARunningRecordingWithWhatCameAtTheOldRate)
{
    AudioMachine m;
    m.headset()->setMicrophoneSource (micTone (1000, -20));
    const auto path = m.file ("cut.wav");
    std::string error;
    // A 2 s recording is started and then cut by a rate change 200 ms in.
    ASSERT_TRUE (m.engine().startRecording (path, 2.0, error)) << error;
    m.run (200ms);
    m.set (channel::SET_RATE, {44100});
    m.run (100ms);

    const auto recording = m.engine().recording();
    EXPECT_FALSE (recording.running);
    // The recording stops with an error naming the new rate, yet the file keeps what arrived
    // before it at 48000 Hz and its frame count matches framesWritten.
    EXPECT_NE (recording.error.find ("44100 Hz"), std::string::npos) << recording.error;
    auto audio = readRecording (path);
    ASSERT_TRUE (audio);
    EXPECT_EQ (audio->sampleRate, 48000u);
    EXPECT_EQ (audio->frames(), recording.framesWritten);
    // 200 ms at 48000 Hz is 9600 frames; the bound of 9000 leaves room for frames still in flight
    // when the rate changed.
    EXPECT_GE (audio->frames(), 9000u);
}

TEST (FilterFollowing, UnplugClosesThePinsSoTheRemovalCompletes)
{
    AudioMachine m;
    play (m, tone (440, -20));
    m.run (50ms);
    std::string error;
    ASSERT_TRUE (m.machine().unplug (error)) << error;
    // Our control handle still holds the device, but the engine lets go of it.
    m.run (50ms);
    // The status must show the removal pending and must not report three open handles.
    EXPECT_FALSE (m.engine().status().rendering);
    EXPECT_NE (m.machine().statusText().find ("removal pending"), std::string::npos);
    EXPECT_EQ (m.machine().statusText().find ("open handles: 3"), std::string::npos) << m.machine().statusText();

    std::string description;
    // With the endpoints let go, a new recording has no capture endpoint to open.
    EXPECT_FALSE (m.engine().startRecording (m.file ("none.wav"), 1.0, error));
    EXPECT_NE (error.find ("no capture endpoint"), std::string::npos) << error;
}

//==============================================================================
TEST (VolumeNode, SetReachesTheDeviceAndGetReturnsIt)
{
    // Both headset models must give the same answers.
    for (auto model : {usb::HeadsetModel::known1, usb::HeadsetModel::other})
    {
        AudioMachine m (model);
        long reported = 0;
        std::string error;
        // -2560 is -10 dB in 1/256 dB steps, as the volume verb's reply shows; the driver reports
        // the same value back and the headset holds it.
        ASSERT_TRUE (m.engine().setVolume (-2560, reported, error)) << error;
        EXPECT_EQ (reported, -2560);
        EXPECT_EQ (m.headset()->volume(), -2560);

        // -20000 lies below the lower bound -11520 (-45 dB), so the request fails, the error names
        // the bound, and the headset keeps -2560.
        EXPECT_FALSE (m.engine().setVolume (-20000, reported, error));
        EXPECT_NE (error.find ("-11520"), std::string::npos) << error;
        EXPECT_EQ (m.headset()->volume(), -2560);
    }
}

//==============================================================================
TEST (EngineRequests, RefuseClearly)
{
    AudioMachine m;
    std::string error;
    // A zero length is refused with an error that speaks of milliseconds.
    EXPECT_FALSE (m.engine().startRecording (m.file ("a.wav"), 0.0, error));
    EXPECT_NE (error.find ("millisecond"), std::string::npos);

    ASSERT_TRUE (m.engine().startRecording (m.file ("a.wav"), 1.0, error)) << error;
    // Only one recording runs at a time; the second start fails and the first keeps running until
    // stopRecording.
    EXPECT_FALSE (m.engine().startRecording (m.file ("b.wav"), 1.0, error));
    EXPECT_NE (error.find ("already runs"), std::string::npos) << error;
    m.engine().stopRecording();
    EXPECT_FALSE (m.engine().recording().running);

    // A path in a folder that does not exist makes the start fail with a message and leaves
    // nothing running.
    EXPECT_FALSE (m.engine().startRecording (m.file ("missing/folder/c.wav"), 1.0, error));
    EXPECT_FALSE (error.empty());
    EXPECT_FALSE (m.engine().recording().running);
}

TEST (EngineRequests, WithoutAHeadsetSayThereIsNoEndpoint)
{
    // plugged = false boots the machine without a headset, so each request fails naming the
    // endpoint it lacks.
    AudioMachine empty (usb::HeadsetModel::known1, false);
    std::string error, description;
    EXPECT_FALSE (empty.engine().play (host::RenderSource::silence(), description, error));
    EXPECT_NE (error.find ("no render endpoint"), std::string::npos) << error;
    long reported = 0;
    EXPECT_FALSE (empty.engine().setVolume (0, reported, error));
    EXPECT_NE (error.find ("no render endpoint"), std::string::npos) << error;
    EXPECT_FALSE (empty.engine().startRecording (empty.file ("none.wav"), 1.0, error));
    EXPECT_NE (error.find ("no capture endpoint"), std::string::npos) << error;
}

//==============================================================================
struct VerbCase
{
    // The verb and its arguments as on a command line; textPart must appear somewhere in the
    // reply.
    std::vector<std::string> arguments;
    int exitCode;
    const char* textPart;
};

TEST (Verbs, AnswerWithWhatHappened)
{
    AudioMachine m;
    // The table expects exit code 0 on success, 1 when well-formed arguments are refused (out of
    // range, no such file), and 2 when the arguments do not fit the verb's form.
    const VerbCase cases[] = {
        {{"play", "tone", "1000", "-20"},
         0,
         "playing tone 1000 Hz -20.0 dBFS on the render endpoint (48000 Hz, 16-bit stereo)"},
        {{"play", "silence"}, 0, "playing silence"},
        {{"play", "stop"}, 0, "playback stopped"},
        {{"play", "tone", "30000"}, 1, "from 1 Hz to 20000 Hz"},
        {{"play", "tone", "abc"}, 2, "play tone takes"},
        {{"play", "file", m.file ("nothing.wav").string()}, 1, "nothing.wav"},
        {{"play"}, 2, "play takes"},
        {{"volume", "-2560"},
         0,
         "volume node set to -2560/256 dB (-10.0 dB); the driver reports -2560/256 dB (-10.0 dB)"},
        {{"volume", "-2.5"}, 2, "whole number"},
        {{"volume", "100"}, 1, "from -11520 to 0"},
        {{"record", "capture", "x.wav"}, 2, "record takes capture|headphones"},
        {{"record", "capture", "x.wav", "-1"}, 2, "positive number"},
    };
    // The cases share one machine and run in order, so play stop follows the two play cases before
    // it.
    for (const auto& c : cases)
    {
        const auto reply = m.machine().control (c.arguments);
        // The message names the verb and its first argument so a failing row can be found.
        EXPECT_EQ (reply.exitCode, c.exitCode)
            << c.arguments[0] << " " << (c.arguments.size() > 1 ? c.arguments[1] : "") << ": " << reply.text;
        EXPECT_NE (reply.text.find (c.textPart), std::string::npos) << reply.text;
    }
}

TEST (Verbs, RecordCaptureReturnsWhenTheFileIsComplete)
{
    AudioMachine m;
    m.headset()->setMicrophoneSource (micTone (1000, -20));
    const auto path = m.file ("verb.wav");
    // control blocks until the recording file is complete, so it runs on its own thread while this
    // one moves the clock.
    auto reply = std::async (std::launch::async,
                             [&] {
                                 return m.machine().control ({"record", "capture", path.string(), "0.1"});
                             });
    // The clock moves only while the recording runs, so the verb's thread cannot miss its start.
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    // Real time bounds the wait at 10 s; virtual time is advanced only once the verb has started
    // the recording.
    while (reply.wait_for (0ms) != std::future_status::ready && std::chrono::steady_clock::now() < giveUp)
    {
        if (m.engine().recording().running)
            m.run (10ms);
        else
            std::this_thread::sleep_for (1ms);
    }
    ASSERT_EQ (reply.wait_for (0ms), std::future_status::ready);
    const auto answer = reply.get();
    EXPECT_EQ (answer.exitCode, 0) << answer.text;
    EXPECT_EQ (answer.text,
               "recorded 4800 frames of the capture endpoint (48000 Hz, stereo) to " + path.string() + "\n");
}

//==============================================================================
// A timed recording says, on the bus clock, when the microphone's source began to be heard and when
// each frame, one microphone transfer long, reached the capture endpoint: a pulse spoken 100 ms
// into a file reaches the endpoint with the microphone transfer that carried it, at most one
// transfer after it was spoken, and the recording holds every sample of the time it spans.
TEST (TimedRecording, SaysWhenThePulseWasSpokenAndWhenItReachedTheEndpoint)
{
    AudioMachine m;
    m.run (20ms);
    // 48000/5 is 9600 mono samples, 0.2 s, silent but for one sample at index 4800, 100 ms in.
    std::vector<std::int16_t> pulse (48000 / 5, 0);
    pulse[4800] = 20000;
    const auto pulseFile = m.file ("pulse.wav");
    {
        usb::WavWriter writer;
        std::string error;
        ASSERT_TRUE (writer.open (pulseFile, 48000, 1, error)) << error;
        ASSERT_TRUE (writer.write (pulse));
    }
    std::string error;
    auto source = usb::MicrophoneSource::wavFile (pulseFile, error);
    ASSERT_NE (source, nullptr) << error;
    // Bus time just before the microphone source is swapped in; the timing file's heard-from time
    // is checked against it.
    const auto setAt = m.machine().busTime();
    m.headset()->setMicrophoneSource (source);

    const auto path = m.file ("timed.wav");
    // The final argument asks for the timing file that is read beside the recording below.
    ASSERT_TRUE (m.engine().startRecording (path, 0.15, error, true)) << error;
    // Up to 100 runs of 25 ms wait for the 0.15 s recording to end.
    for (int i = 0; i < 100 && m.engine().recording().running; ++i)
        m.run (25ms);
    // With the recording already stopped, a zero wait only collects its result.
    const auto recording = m.engine().waitForRecording (0ms);
    ASSERT_FALSE (recording.running);
    ASSERT_TRUE (recording.error.empty()) << recording.error;

    std::ifstream timing (path.string() + ".timing");
    ASSERT_TRUE (timing) << "no timing beside the recording";
    std::string line, word;
    long long heardFrom = -1;
    std::vector<std::pair<long long, long long>> frames; // frames so far, bus time
    // A line starting with microphone-heard-from gives one bus time; a line starting with frames
    // gives a running frame count, another word, then a bus time; other lines are skipped.
    while (std::getline (timing, line))
    {
        std::istringstream fields (line);
        fields >> word;
        long long a = 0, b = 0;
        if (word == "microphone-heard-from")
            fields >> heardFrom;
        else if (word == "frames" && fields >> a >> word >> b)
            frames.emplace_back (a, b);
    }
    // Its first packet is the first to end after it was set.
    EXPECT_LE (heardFrom, setAt.count());
    // The source must be heard from a point less than 1000 bus-time units, 1 ms in the
    // microseconds used below, before it was set.
    EXPECT_GT (heardFrom + 1000, setAt.count());
    ASSERT_FALSE (frames.empty());
    // The last frames entry counts every frame the recording wrote.
    EXPECT_EQ ((std::uint64_t) frames.back().first, recording.framesWritten);
    // 48 frames is 1 ms at 48000 Hz, so each microphone packet is counted as 1 ms and a transfer
    // as that many packets.
    const long long transferFrames = 48 * (long long) m.machine().microphonePacketsPerTransfer();
    ASSERT_GT (transferFrames, 0);
    for (std::size_t i = 1; i < frames.size(); ++i)
    {
        // Each entry must add exactly one transfer of frames and come at a later bus time.
        ASSERT_EQ (frames[i].first - frames[i - 1].first, transferFrames) << "frame " << i << " is not one transfer";
        ASSERT_GT (frames[i].second, frames[i - 1].second) << "frame " << i << " came in the transfer before";
    }
    // Audio that reached the endpoint in frames the driver could not fill whole would be missing:
    // the recording would then span more bus time than it holds.
    const auto spanned = frames.back().second - frames.front().second;
    // Frames converted to microseconds at 48000 Hz, e.g. 4800 frames is 100000 µs; more than 1000
    // µs of bus time beyond that means audio went missing.
    const auto held = (frames.back().first - frames.front().first) * 1000000 / 48000;
    EXPECT_NEAR ((double) spanned, (double) held, 1000.0) << "the recording lost audio between its frames";

    auto audio = readRecording (path);
    ASSERT_TRUE (audio);
    long long at = -1;
    // Capture is stereo and interleaved, so frame f's left sample is samples[f*2]; the pulse is
    // the first one above 10000.
    for (std::size_t f = 0; f < audio->frames() && at < 0; ++f)
        if (audio->samples[f * 2] > 10000)
            at = (long long) f;
    ASSERT_GE (at, 0) << "the pulse is not in the recording";
    long long reached = -1;
    // The pulse reached the endpoint with the first entry whose running count passes its frame.
    for (const auto& [framesSoFar, time] : frames)
        if (framesSoFar > at)
        {
            reached = time;
            break;
        }
    // Frames that arrive together came in one microphone transfer; the steps between them are its length.
    long long transfer = 0;
    // The first nonzero bus-time step between entries is taken as one transfer's length.
    for (std::size_t i = 1; i < frames.size() && transfer == 0; ++i)
        transfer = frames[i].second - frames[i - 1].second;
    // The pulse lies 4800 samples, 100000 µs, after the source began to be heard.
    const auto spoken = heardFrom + 100000;
    // It must arrive no sooner than the end of its 1 ms packet and no later than one transfer
    // after it was spoken.
    EXPECT_GE (reached - spoken, 1000) << "reached the endpoint before its packet ended";
    EXPECT_LE (reached - spoken, transfer) << "waited longer than its own transfer";
}

} // namespace
} // namespace vel::hosttest
