// asioprobe as a user runs it: its arguments, no host, and a run against a host of the test's own
// with a tone on the microphone, measured in the recording.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

// Declared for posix_spawn, which takes the child's environment as an argument; passing it lets
// the spawned asioprobe see the same variables as this test, including DISPLAY and the paths the
// test set.
extern char** environ;

using vel::testing::HostProcess;
using vel::testing::ProgramResult;
using vel::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace
{
// The recording as readWav decodes it. Samples are interleaved, so channel c of frame f is
// samples[f * channels + c].
struct Wav
{
    int channels = 0, rate = 0;
    std::vector<std::int16_t> samples;
};

// Reads the whole file and accepts only a canonical 44-byte header: "RIFF", PCM format 1 at offset
// 20, 16 bits at offset 34, and sizes at offsets 4 and 40 that match the file length exactly. A
// file whose header was never completed is therefore refused. For example, a 1044-byte file must
// give 1000 at offset 40 and 1036 at offset 4.
bool readWav (const std::filesystem::path& path, Wav& wav)
{
    std::ifstream in (path, std::ios::binary);
    std::vector<unsigned char> b ((std::istreambuf_iterator<char> (in)), {});
    // Little-endian readers. u16 does not sign-extend, so the cast to int16_t below turns 0xFFFF
    // back into -1.
    auto u16 = [&] (std::size_t o) { return (int) (b[o] | (b[o + 1] << 8)); };
    auto u32 = [&] (std::size_t o) { return (std::uint32_t) (u16 (o) | (u16 (o + 2) << 16)); };
    if (b.size() < 44 || std::string (b.begin(), b.begin() + 4) != "RIFF" || u16 (20) != 1 || u16 (34) != 16 ||
        u32 (40) != b.size() - 44 || u32 (4) != b.size() - 8)
        return false;
    wav.channels = u16 (22);
    wav.rate = (int) u32 (24);
    // The condition o + 1 < size stops before a trailing odd byte instead of reading past the end.
    for (std::size_t o = 44; o + 1 < b.size(); o += 2)
        wav.samples.push_back ((std::int16_t) u16 (o));
    return true;
}

// The data size the header gives, or -1 when there is no header yet.
long long headerDataBytes (const std::filesystem::path& path)
{
    std::ifstream in (path, std::ios::binary);
    unsigned char header[44]{};
    // A file that is missing or shorter than the header fails the read, which gives -1.
    if (!in.read (reinterpret_cast<char*> (header), sizeof (header)))
        return -1;
    // Byte 43 is widened to uint32_t before the 24-bit shift so that a high byte does not land in
    // the sign bit of an int.
    return (long long) (header[40] | (header[41] << 8) | (header[42] << 16) | ((std::uint32_t) header[43] << 24));
}

// Peak resident memory of a running process, in kB.
long peakMemoryKb (pid_t pid)
{
    // VmHWM is the process's peak resident set. stol skips the spaces after the tag and stops at "
    // kB". The result is -1 when the process or the line is gone.
    std::ifstream status ("/proc/" + std::to_string (pid) + "/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind ("VmHWM:", 0) == 0)
            return std::stol (line.substr (6));
    return -1;
}

double rmsDb (const Wav& wav, int channel)
{
    double sum = 0;
    std::size_t n = 0;
    for (std::size_t i = (std::size_t) channel; i < wav.samples.size(); i += (std::size_t) wav.channels, ++n)
        sum += (double) wav.samples[i] * wav.samples[i];
    return n == 0 || sum == 0 ? -200.0 : 10 * std::log10 (sum / (double) n) - 20 * std::log10 (32768.0);
}

long switchesOf (const std::string& out, long& resets)
{
    std::smatch match;
    // The counters must be the very end of stdout, newline included. Without them the function
    // gives -1 and leaves `resets` as it was, so callers preset it to -1.
    if (!std::regex_search (out, match, std::regex ("switches=([0-9]+) resets=([0-9]+)\n$")))
        return -1;
    resets = std::stol (match[2]);
    return std::stol (match[1]);
}

// Each test gets a host of its own and a temporary folder, both torn down with the test. Tests are
// skipped when velhost has not been built.
class AsioprobeWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";
        std::string whyNot;
        ASSERT_TRUE (host.start (whyNot)) << whyNot;
        // Plug and Play publishes the headset shortly after the host starts.
        for (int i = 0; i < 100 && probe ({"info"}).exitCode != 0; ++i)
            std::this_thread::sleep_for (100ms);
    }

    ProgramResult probe (std::vector<std::string> arguments, int timeoutSeconds = 30)
    {
        // Prepends --system-dir so that asioprobe talks to this fixture's host and to no other.
        arguments.insert (arguments.begin(), {"--system-dir", host.systemFolder().string()});
        return vel::testing::runProgram ("asioprobe", arguments, timeoutSeconds);
    }

    HostProcess host;
    TemporaryFolder files;
};
} // namespace

TEST (Asioprobe, BadArgumentsAreRefusedWithUsage)
{
    // The cases cover a missing or unknown command, an option without its value, a value that is
    // not a number or is out of range, and an unknown option.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"dance"},
        {"run"},
        {"run", "--seconds", "0"},
        {"run", "--seconds", "abc"},
        {"run", "--seconds", "1", "--gain", "-1"},
        {"run", "--seconds", "1", "--record"},
        {"info", "--frobnicate"},
        {"--system-dir"},
    };
    for (const auto& arguments : cases)
    {
        const auto result = vel::testing::runProgram ("asioprobe", arguments);
        EXPECT_EQ (result.exitCode, 64) << ::testing::PrintToString (arguments);
        EXPECT_NE (result.err.find ("usage: asioprobe"), std::string::npos);
    }
}

TEST (Asioprobe, NoHostIsOneClearLineAndExitTwo)
{
    TemporaryFolder empty;
    for (const auto& command : {std::vector<std::string>{"info"}, {"run", "--seconds", "1"}})
    {
        auto arguments = command;
        // An empty folder as the system directory stands for a machine where no host is running.
        arguments.insert (arguments.begin(), {"--system-dir", empty.path().string()});
        const auto result = vel::testing::runProgram ("asioprobe", arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_EQ (result.out, "");
        EXPECT_EQ (std::count (result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_NE (result.err.find ("velhost serve"), std::string::npos);
    }
}

TEST_F (AsioprobeWithHost, InfoShowsTheDriverObject)
{
    const auto result = probe ({"info"});
    ASSERT_EQ (result.exitCode, 0) << result.err;
    // The lines are found as substrings, so their order and any further output do not matter.
    for (const char* line :
         {"driver: Vel Taro K1 ASIO 32bit\n", "version: 2\n", "inputs: 6\n", "outputs: 6\n", "sample rate: 48000\n",
          "buffer size: 240\n", "input latency: 32\n", "output latency: 64\n"})
        EXPECT_NE (result.out.find (line), std::string::npos) << line << " missing from\n" << result.out;
}

TEST_F (AsioprobeWithHost, RunRecordsTheMicrophoneAtItsLevel)
{
    // Puts a 1000 Hz tone at -20 dBFS peak on the headset's microphone before the run starts.
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);
    const auto wavPath = files.path() / "inputs.wav";
    const auto result = probe ({"run", "--seconds", "1", "--record", wavPath.string()});
    ASSERT_EQ (result.exitCode, 0) << result.err;

    long resets = -1;
    const long switches = switchesOf (result.out, resets);
    EXPECT_EQ (resets, 0);
    // 48000 Hz in 240-frame periods: about 200 in a second.
    EXPECT_GT (switches, 150) << result.out;
    EXPECT_LT (switches, 250) << result.out;

    Wav wav;
    ASSERT_TRUE (readWav (wavPath, wav));
    EXPECT_EQ (wav.channels, 4);
    EXPECT_EQ (wav.rate, 48000);
    // Each switch records one 240-frame period of four channels. For example, 200 switches give
    // 192000 samples.
    EXPECT_EQ (wav.samples.size(), (std::size_t) switches * 240 * 4);
    // A sine at -20 dBFS peak has an RMS level of -23 dBFS; both microphone channels carry it,
    // the music channels are silent while music processing is off.
    EXPECT_NEAR (rmsDb (wav, 0), -23.0, 1.5);
    EXPECT_NEAR (rmsDb (wav, 1), -23.0, 1.5);
    EXPECT_LT (rmsDb (wav, 2), -80.0);
    EXPECT_LT (rmsDb (wav, 3), -80.0);
}

TEST_F (AsioprobeWithHost, RateChangeIsOneResetAndTheRunGoesOn)
{
    // Sets the rate to 96000 about 0.7 s into the 2-second run. The sleep starts before probe
    // launches asioprobe, so the moment is approximate.
    std::thread changer (
        [&]
        {
            std::this_thread::sleep_for (700ms);
            vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "set", "rate", "96000"});
        });
    const auto result = probe ({"run", "--seconds", "2"});
    changer.join();
    ASSERT_EQ (result.exitCode, 0) << result.err;
    long resets = -1;
    const long switches = switchesOf (result.out, resets);
    EXPECT_EQ (resets, 1) << result.out;
    // Some 0.7 s at 200 periods a second, then about 1.3 s at 400.
    EXPECT_GT (switches, 450) << result.out;

    // Checks that the host still runs at the new rate after asioprobe has exited.
    const auto status = vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "status"});
    EXPECT_NE (status.out.find ("96000"), std::string::npos) << status.out;
}

TEST_F (AsioprobeWithHost, ARateChangeEndsTheFileAndTheNextRateGoesIntoAFileOfItsOwn)
{
    ASSERT_EQ (host.control ({"mic", "tone", "1000", "-20"}).exitCode, 0);
    std::thread changer (
        [&]
        {
            std::this_thread::sleep_for (700ms);
            vel::testing::runProgram ("velctl", {"--system-dir", host.systemFolder().string(), "set", "rate", "96000"});
        });
    const auto first = files.path() / "take.wav";
    // The test expects the second file to be named after the first, with "-96000Hz" before the
    // extension.
    const auto second = files.path() / "take-96000Hz.wav";
    const auto result = probe ({"run", "--seconds", "2", "--record", first.string()});
    changer.join();
    ASSERT_EQ (result.exitCode, 0) << result.err;
    long resets = -1;
    const long switches = switchesOf (result.out, resets);
    ASSERT_EQ (resets, 1) << result.out;

    Wav before, after;
    ASSERT_TRUE (readWav (first, before)) << result.out;
    ASSERT_TRUE (readWav (second, after)) << result.out;
    EXPECT_EQ (before.rate, 48000);
    EXPECT_EQ (after.rate, 96000);
    EXPECT_EQ (before.channels, 4);
    EXPECT_EQ (after.channels, 4);
    // Every period went into one of the two files, and both carry the tone.
    EXPECT_EQ (before.samples.size() + after.samples.size(), (std::size_t) switches * 240 * 4);
    // Over half a second each: 96000 samples at 48000 Hz and 192000 at 96000 Hz, for four
    // channels.
    EXPECT_GT (before.samples.size(), 48000u * 4 / 2);
    EXPECT_GT (after.samples.size(), 96000u * 4 / 2);
    EXPECT_NEAR (rmsDb (before, 0), -23.0, 1.5);
    EXPECT_NEAR (rmsDb (after, 0), -23.0, 1.5);
    EXPECT_NE (result.out.find ("recorded " + second.string() + ": "), std::string::npos) << result.out;
}

TEST_F (AsioprobeWithHost, ALongRecordingIsWrittenAsItGoesAndAnInterruptKeepsIt)
{
    const auto path = files.path() / "long.wav";
    // Spawned directly instead of through runProgram so that the test can watch the run while it
    // goes on and then interrupt it.
    const auto program = (vel::testing::binFolder() / "asioprobe").string();
    const auto folder = host.systemFolder().string();
    std::vector<std::string> words = {program,     "--system-dir", folder,     "run",
                                      "--seconds", "600",          "--record", path.string()};
    std::vector<char*> argv;
    for (auto& word : words)
        argv.push_back (word.data());
    argv.push_back (nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    // Stdout goes to /dev/null so that output nobody reads cannot fill a pipe and stall the run.
    posix_spawn_file_actions_addopen (&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    ASSERT_EQ (::posix_spawn (&pid, program.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy (&actions);

    // A second of audio reaches the file's header while the run goes on.
    bool growing = false;
    for (int i = 0; i < 100 && !growing; ++i)
    {
        std::this_thread::sleep_for (100ms);
        // 48000 * 4 * 2 = 384000 bytes is one second of four 16-bit channels at 48000 Hz. The
        // header is polled for up to ten seconds.
        growing = headerDataBytes (path) >= 48000 * 4 * 2;
    }
    EXPECT_TRUE (growing) << "nothing written during the run";
    // Ten minutes of four channels would be 460 MB; only a few seconds are ever held.
    EXPECT_LT (peakMemoryKb (pid), 100 * 1024);

    ::kill (pid, SIGINT);
    int status = 0;
    ASSERT_EQ (::waitpid (pid, &status, 0), pid);
    // Holds only if asioprobe handles SIGINT itself and exits, instead of being ended by the
    // signal.
    ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << WTERMSIG (status);
    EXPECT_EQ (WEXITSTATUS (status), 0);
    Wav wav;
    // readWav demands header sizes that match the file length, so this passes only if the
    // interrupted run finished the header.
    ASSERT_TRUE (readWav (path, wav));
    EXPECT_EQ (wav.rate, 48000);
    EXPECT_GE (wav.samples.size(), 48000u * 4);
}
