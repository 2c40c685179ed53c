// engineprobe as a user runs it: its arguments, no host, and runs against a host of the test's own
// that show the engine in the whole system: the microphone's level at the Windows capture stream,
// the equaliser on the music, a rate change and the headset unplugged and plugged in again.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>
#include <vector>

using vel::testing::HostProcess;
using vel::testing::ProgramResult;
using vel::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace
{
// The level of a steady tone in a 16-bit WAV recording, as its peak in dBFS (RMS + 3.01 dB), over
// the recording's second half so that nothing of a start is measured.
double toneLevelDb (const std::filesystem::path& path, int channel)
{
    // Reads the channel count from offset 22 and takes the samples to start at offset 44 as 16-bit
    // values. A file shorter than a header, or silence, gives -300.
    std::ifstream in (path, std::ios::binary);
    std::vector<unsigned char> b ((std::istreambuf_iterator<char> (in)), {});
    if (b.size() < 44)
        return -300;
    auto u16 = [&] (std::size_t o) { return (int) (b[o] | (b[o + 1] << 8)); };
    const int channels = u16 (22);
    // Whole frames only; a partial frame at the end is ignored.
    const std::size_t frames = (b.size() - 44) / (2u * (std::size_t) channels);
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t f = frames / 2; f < frames; ++f, ++n)
    {
        const double s = (std::int16_t) u16 (44 + 2 * (f * (std::size_t) channels + (std::size_t) channel));
        sum += s * s;
    }
    if (n == 0 || sum == 0)
        return -300;
    // Adding 10 log10(2), about 3.01 dB, turns the RMS of a sine into its peak. For example, a 0.1
    // full-scale sine gives -23.01 + 3.01 = -20 dB.
    return 10 * std::log10 (sum / (double) n) - 20 * std::log10 (32768.0) + 10 * std::log10 (2.0);
}

struct Summary
{
    double rate = -1;
    // -1 marks a field that no summary line has filled.
    int block = -1, overruns = -1, resets = -1;
    double load = -1;
};

bool summaryOf (const std::string& out, Summary& summary)
{
    std::smatch m;
    if (!std::regex_search (
            out, m, std::regex ("rate=([0-9]+) block=([0-9]+) load=([0-9.]+) overruns=([0-9]+) resets=([0-9]+)\n$")))
        return false;
    // Aggregate initialisation follows member order (rate, block, overruns, resets, load), not the
    // order on the line. So groups 4 and 5 fill overruns and resets, and group 3, the load, comes
    // last.
    summary = {std::stod (m[1]), std::stoi (m[2]), std::stoi (m[4]), std::stoi (m[5]), std::stod (m[3])};
    return true;
}

// The blocks counted in each per-second line.
std::vector<int> blocksPerSecond (const std::string& out)
{
    std::vector<int> blocks;
    // Requiring "gap=" after the count keeps other lines that contain "blocks=" from being
    // counted.
    const std::regex line ("second=[0-9]+ blocks=([0-9]+) gap=");
    for (auto it = std::sregex_iterator (out.begin(), out.end(), line); it != std::sregex_iterator(); ++it)
        blocks.push_back (std::stoi ((*it)[1]));
    return blocks;
}

class EngineprobeWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";
        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        // Plug and Play publishes the headset shortly after the host starts.
        for (int i = 0; i < 100 && velctl ({"status"}).exitCode != 0; ++i)
            std::this_thread::sleep_for (100ms);
    }

    ProgramResult probe (std::vector<std::string> arguments, int timeoutSeconds = 60)
    {
        arguments.insert (arguments.begin(), {"--system-dir", host.systemFolder().string()});
        return vel::testing::runProgram ("engineprobe", arguments, timeoutSeconds);
    }

    ProgramResult velctl (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), {"--system-dir", host.systemFolder().string()});
        return vel::testing::runProgram ("velctl", arguments);
    }

    // Runs engineprobe for `seconds` and, after `after`, does `during` (recordings, commands).
    ProgramResult probeWhile (std::vector<std::string> arguments, std::chrono::milliseconds after,
                              const std::function<void()>& during)
    {
        ProgramResult result;
        // `result` is captured by reference. The runner writes it and it is read only after join,
        // so the two threads never touch it at once.
        std::thread runner ([&] { result = probe (arguments); });
        std::this_thread::sleep_for (after);
        // Runs on the test thread, so EXPECTs inside `during` are reported against the test.
        during();
        runner.join();
        return result;
    }

    HostProcess host;
    TemporaryFolder files;
};
} // namespace

TEST (Engineprobe, BadArgumentsAreRefusedWithUsage)
{
    // The cases cover missing or malformed values, --strength out of range or not an integer, an
    // --eq without a gain, a gain beyond what 1K=12 in a later test allows, and bands the program
    // refuses.
    const std::vector<std::vector<std::string>> cases = {
        {"run"},
        {"--seconds", "0"},
        {"--seconds", "abc"},
        {"--denoise", "maybe"},
        {"--strength", "101"},
        {"--strength", "12.5"},
        {"--music"},
        {"--eq", "1K"},
        {"--eq", "1K=13"},
        {"--eq", "900=3"},
        {"--eq", "15=3"},
        {"--eq-state"},
        {"--frobnicate"},
        {"--system-dir"},
    };
    for (const auto& arguments : cases)
    {
        const auto result = vel::testing::runProgram ("engineprobe", arguments);
        EXPECT_EQ (result.exitCode, 64) << ::testing::PrintToString (arguments);
        EXPECT_NE (result.err.find ("usage: engineprobe"), std::string::npos) << result.err;
    }
}

TEST (Engineprobe, NoHostIsOneClearLineAndExitTwo)
{
    TemporaryFolder empty;
    const auto result =
        vel::testing::runProgram ("engineprobe", {"--system-dir", empty.path().string(), "--seconds", "1"});
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    EXPECT_NE (result.err.find ("velhost serve"), std::string::npos);
}

TEST_F (EngineprobeWithHost, TheMicrophoneReachesTheCaptureStreamAtItsLevel)
{
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);
    const auto capture = files.path() / "capture.wav";
    // Denoising is off so that the tone reaches the capture stream unchanged. The 1.5-second
    // recording starts 1.5 s into a 4-second run and so lies inside it.
    const auto result =
        probeWhile ({"--denoise", "off", "--seconds", "4"}, 1500ms,
                    [&] {
                        EXPECT_EQ (host.control ({"record", "capture", capture.string(), "1.5"}).exitCode, 0);
                    });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    Summary summary;
    ASSERT_TRUE (summaryOf (result.out, summary)) << result.out;
    EXPECT_EQ (summary.rate, 48000);
    EXPECT_EQ (summary.block, 240);
    EXPECT_EQ (summary.resets, 0);
    const auto blocks = blocksPerSecond (result.out);
    ASSERT_EQ (blocks.size(), 4u) << result.out;
    // The first second is skipped because it includes the start.
    for (std::size_t s = 1; s < blocks.size(); ++s)
        EXPECT_NEAR (blocks[s], 200, 20) << "second " << s + 1 << ": 48000 Hz in blocks of 240";

    // Both capture channels must carry the tone within 0.5 dB of its -20 dBFS peak.
    EXPECT_NEAR (toneLevelDb (capture, 0), -20.0, 0.5);
    EXPECT_NEAR (toneLevelDb (capture, 1), -20.0, 0.5);
}

TEST_F (EngineprobeWithHost, TheEqualiserLiftsTheMusicOnlyWhileTheEngineCarriesIt)
{
    ASSERT_EQ (host.control ({"play", "tone", "1000", "-20"}).exitCode, 0);
    // Each call is a fresh 3.5-second run with the given arguments. The headphones are recorded
    // for 1.5 s starting 1.5 s in, and the function gives channel 0's tone level.
    auto headphonesWith = [&] (std::vector<std::string> arguments, const std::string& name)
    {
        const auto recording = files.path() / name;
        arguments.insert (arguments.end(), {"--seconds", "3.5"});
        const auto result = probeWhile (arguments, 1500ms,
                                        [&] {
                                            host.control ({"record", "headphones", recording.string(), "1.5"});
                                        });
        EXPECT_EQ (result.exitCode, 0) << result.err;
        return toneLevelDb (recording, 0);
    };

    const double flat = headphonesWith ({"--music", "on", "--denoise", "off"}, "flat.wav");
    const double lifted = headphonesWith ({"--music", "on", "--denoise", "off", "--eq", "1K=12"}, "lifted.wav");
    // With music processing off, the same +12 dB setting is measured against a run without it.
    const double direct = headphonesWith ({"--music", "off", "--denoise", "off", "--eq", "1K=12"}, "direct.wav");
    const double directFlat = headphonesWith ({"--music", "off", "--denoise", "off"}, "direct-flat.wav");

    EXPECT_GT (flat, -60.0) << "the music reaches the headphones through the engine";
    // The tone sits at 1000 Hz, the band that 1K=12 lifts by 12 dB.
    EXPECT_NEAR (lifted - flat, 12.0, 1.0);
    EXPECT_NEAR (direct - directFlat, 0.0, 0.5) << "with music processing off the equaliser has no effect";
    EXPECT_GT (direct, -60.0) << "the driver plays the music itself";
}

TEST_F (EngineprobeWithHost, ARateChangeIsOneResetAndTheEngineRunsOnAtTheNewRate)
{
    const auto result = probeWhile ({"--seconds", "5"}, 1500ms,
                                    [&] {
                                        // The rate changes 1.5 s into a 5-second run.
                                        EXPECT_EQ (velctl ({"set", "rate", "96000"}).exitCode, 0);
                                    });
    ASSERT_EQ (result.exitCode, 0) << result.err << result.out;
    Summary summary;
    ASSERT_TRUE (summaryOf (result.out, summary)) << result.out;
    EXPECT_EQ (summary.resets, 1) << result.out;
    EXPECT_EQ (summary.rate, 96000) << result.out;
    EXPECT_EQ (summary.block, 240);

    // The change comes at 1.5 s; by the fourth second the device runs at 400 blocks a second, and the
    // longest silence between two blocks around the change stays under 1.5 s.
    const auto blocks = blocksPerSecond (result.out);
    ASSERT_EQ (blocks.size(), 5u) << result.out;
    EXPECT_NEAR (blocks[3], 400, 40) << result.out;
    EXPECT_NEAR (blocks[4], 400, 40) << result.out;
    int longestGap = 0;
    // The spaces on both sides keep the pattern to the gap field. Gaps are in milliseconds, as the
    // comparison with 1.5 s shows.
    const std::regex gap (" gap=([0-9]+) ");
    for (auto it = std::sregex_iterator (result.out.begin(), result.out.end(), gap); it != std::sregex_iterator(); ++it)
        longestGap = std::max (longestGap, std::stoi ((*it)[1]));
    EXPECT_GT (longestGap, 100) << "the reset shows as a pause\n" << result.out;
    EXPECT_LT (longestGap, 1500) << result.out;
}

TEST_F (EngineprobeWithHost, UnpluggedAndPluggedInAgainTheEngineOpensAgain)
{
    // Unplugged at about 1.5 s and plugged in again at about 3 s, which leaves some four seconds
    // for blocks to flow again.
    const auto result = probeWhile ({"--seconds", "7"}, 1500ms,
                                    [&]
                                    {
                                        EXPECT_EQ (host.control ({"unplug"}).exitCode, 0);
                                        std::this_thread::sleep_for (1500ms);
                                        EXPECT_EQ (host.control ({"plug"}).exitCode, 0);
                                    });
    ASSERT_EQ (result.exitCode, 0) << result.err << result.out;
    EXPECT_NE (result.out.find ("device=closed"), std::string::npos) << result.out;
    EXPECT_NE (result.out.find ("device reopened"), std::string::npos) << result.out;
    const auto blocks = blocksPerSecond (result.out);
    ASSERT_EQ (blocks.size(), 7u) << result.out;
    // Close to 200 blocks in the last second means the device runs at 48000 Hz in blocks of 240
    // again.
    EXPECT_NEAR (blocks.back(), 200, 20) << "blocks flow again at the end\n" << result.out;
}
