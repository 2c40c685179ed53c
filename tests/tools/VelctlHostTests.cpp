// velctl as a user runs it, against a host of the test's own.
#include "HostProcess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <regex>
#include <thread>

using vel::testing::HostProcess;
using vel::testing::ProgramResult;
using vel::testing::TemporaryFolder;
using namespace std::chrono_literals;

namespace
{

// Returns the first number written as "key": followed by one space and an optional minus sign with
// digits, so `"rate": 96000` gives 96000. The quote before the key means "rec12vol" never matches
// inside another key. A missing key, a quoted value or other spacing gives nullopt, and comparing
// nullopt with a number fails the expectation.
std::optional<long long> jsonNumber (const std::string& json, const std::string& key)
{
    std::smatch match;
    if (std::regex_search (json, match, std::regex ("\"" + key + "\": (-?[0-9]+)")))
        return std::stoll (match[1]);
    return std::nullopt;
}

// Counts newline characters, so "a\nb" gives 1. A message that is one line ending in '\n' also
// gives 1.
std::size_t lineCount (const std::string& text)
{
    return (std::size_t) std::count (text.begin(), text.end(), '\n');
}

// Each test gets its own freshly started host, and velctl is pointed at that host's system folder.
class VelctlWithHost : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Skipping here marks the test as skipped instead of failed when the host binary is
        // absent.
        if (!vel::testing::hostAvailable())
            GTEST_SKIP() << "velhost is not built yet (" << vel::testing::binFolder() << ")";

        std::string whyNot;
        // A failed ASSERT in SetUp returns at once, and the test body is not run.
        ASSERT_TRUE (host.start (whyNot)) << whyNot;

        // The host plugs the headset in as it starts; wait until velctl can see it.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        // Polls every 50 ms. Once the 10 s deadline has passed, the ASSERT fails with the host's
        // log and SetUp returns.
        while (velctl ({"status"}).exitCode != 0)
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "no headset appeared:\n" << host.log();
            std::this_thread::sleep_for (50ms);
        }
    }

    // Takes the arguments by value so that "--system-dir <folder>" can be put in front without
    // touching the caller's list. Every call therefore reaches this fixture's host and no other.
    ProgramResult velctl (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), {"--system-dir", host.systemFolder().string()});
        return vel::testing::runProgram ("velctl", arguments);
    }

    // Started in SetUp. StoppedHostIsALostHeadset stops it partway through a test.
    HostProcess host;
};

} // namespace

// With an empty folder there is no headset: exit code 2, nothing on stdout, and exactly one stderr
// line that names the folder searched.
TEST (VelctlWithoutHost, SaysNoHeadsetInOneLineAndExitsTwo)
{
    TemporaryFolder empty;
    const auto result = vel::testing::runProgram ("velctl", {"--system-dir", empty.path().string(), "status"});
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (lineCount (result.err), 1u) << result.err;
    EXPECT_NE (result.err.find ("velctl: no Vel Taro headset found"), std::string::npos) << result.err;
    EXPECT_NE (result.err.find (empty.path().string()), std::string::npos) << result.err;
}

// Runs without "--system-dir". The four cases are no arguments, an unknown command, the setting
// name "Rate" with a capital letter, and a value that is not a number. Each must exit 2, as a
// missing headset does, and is told apart by the usage text.
TEST (VelctlWithoutHost, UsageErrorsExitTwoWithUsage)
{
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{}, {"frobnicate"}, {"set", "Rate", "48000"}, {"set", "rate", "fast"}})
    {
        const auto result = vel::testing::runProgram ("velctl", arguments);
        EXPECT_EQ (result.exitCode, 2);
        EXPECT_NE (result.err.find ("usage: velctl"), std::string::npos) << result.err;
    }
}

TEST_F (VelctlWithHost, FreshStateReportsTheDefaults)
{
    const auto result = velctl ({"--json", "status"});
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (jsonNumber (result.out, "rate"), 48000);
    EXPECT_EQ (jsonNumber (result.out, "usbbuf"), 5);
    EXPECT_EQ (jsonNumber (result.out, "asiobuf"), 128);
    EXPECT_EQ (jsonNumber (result.out, "release"), 0);
    EXPECT_EQ (jsonNumber (result.out, "link"), 0);
    // value_or(0) turns a missing idVendor into a failure. Only a positive value is required, not
    // a particular one.
    EXPECT_GT (jsonNumber (result.out, "idVendor").value_or (0), 0);

    const auto mixer = velctl ({"--json", "mixer"});
    ASSERT_EQ (mixer.exitCode, 0) << mixer.err;
    // All five volumes start at 100.
    for (const char* volume : {"play12vol", "play34vol", "playmainvol", "recmainvol", "rec12vol"})
        EXPECT_EQ (jsonNumber (mixer.out, volume), 100) << volume;
    EXPECT_EQ (jsonNumber (mixer.out, "switchMonitor"), 0);
}

TEST_F (VelctlWithHost, SettingsRoundTripAndRefusalsKeepTheOldValue)
{
    // exitCode is 0 for an accepted value and 1 for a refusal. expected is the value read back,
    // which for a refusal is the earlier accepted one.
    struct Case
    {
        std::string name;
        std::string value;
        int exitCode;
        const char* reportCommand;
        long long expected; // what status/mixer shows afterwards
    };

    // Run in order on one host: each refusal follows an accepted value it must keep.
    const Case cases[] = {
        {"rate", "96000", 0, "status", 96000},
        {"rate", "12345", 1, "status", 96000},
        {"rate", "44100", 0, "status", 44100},
        {"usbbuf", "8", 0, "status", 8},
        {"usbbuf", "9", 1, "status", 8},
        {"usbbuf", "0", 1, "status", 8},
        {"asiobuf", "512", 0, "status", 512},
        {"asiobuf", "100", 1, "status", 512},
        {"recmainvol", "150", 0, "mixer", 150},
        {"rec12vol", "0", 0, "mixer", 0},
        {"rec12vol", "151", 1, "mixer", 0},
        {"playmainvol", "37", 0, "mixer", 37},
        {"switchMonitor", "1", 0, "mixer", 1},
        {"switchLrReverse", "5", 0, "mixer", 5},
        {"switchProcessMusic", "0x1", 0, "mixer", 1},
    };

    // Order matters: "rate 12345" must leave the 96000 set just before it. The last case shows
    // that "0x1" is read as 1.
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name + " " + c.value);
        const auto set = velctl ({"set", c.name, c.value});
        EXPECT_EQ (set.exitCode, c.exitCode) << set.out << set.err;
        // A refusal must report the value kept, for example "the driver kept rate 96000".
        if (c.exitCode == 1)
        {
            EXPECT_NE (set.err.find ("the driver kept " + c.name + " " + std::to_string (c.expected)),
                       std::string::npos)
                << set.err;
        }

        // The setting's name is also its JSON key in the report, so jsonNumber can look it up
        // directly.
        const auto report = velctl ({"--json", c.reportCommand});
        ASSERT_EQ (report.exitCode, 0) << report.err;
        EXPECT_EQ (jsonNumber (report.out, c.name), c.expected) << report.out;
    }
}

TEST_F (VelctlWithHost, RawCommandsAnswer)
{
    const auto pipes = velctl ({"pipes"});
    EXPECT_EQ (pipes.exitCode, 0) << pipes.err;
    // Either answer is accepted, as long as it is the single line "1" or "0".
    EXPECT_TRUE (pipes.out == "1\n" || pipes.out == "0\n") << pipes.out;

    const auto route = velctl ({"route"});
    EXPECT_EQ (route.exitCode, 0) << route.err;
    // The route listing must be exactly 21 lines.
    EXPECT_EQ (lineCount (route.out), 1u + 1u + 18u + 1u) << route.out;

    const auto table = velctl ({"--json", "table"});
    EXPECT_EQ (table.exitCode, 0) << table.err;
    EXPECT_NE (table.out.find ("\"table\": ["), std::string::npos);

    // GET_DESCRIPTOR (device): the first four bytes are bLength 18, DEVICE type 1, bcdUSB.
    const auto query = velctl ({"--json", "query", "0x0B", "6", "0x0100", "0"});
    EXPECT_EQ (query.exitCode, 0) << query.err;
    // Only bLength and the descriptor type are checked, because the bcdUSB bytes that follow are
    // not fixed here.
    EXPECT_NE (query.out.find ("\"bytes\": [18, 1,"), std::string::npos) << query.out;
}

TEST_F (VelctlWithHost, ReleaseSetsTheReleaseFlag)
{
    const auto release = velctl ({"release"});
    ASSERT_EQ (release.exitCode, 0) << release.err;

    const auto status = velctl ({"--json", "status"});
    ASSERT_EQ (status.exitCode, 0) << status.err;
    EXPECT_EQ (jsonNumber (status.out, "release"), 1);
}

TEST_F (VelctlWithHost, StoppedHostIsALostHeadset)
{
    // With the host gone, status must fail as in the no-headset case: exit 2 and a single stderr
    // line.
    host.stop();
    const auto result = velctl ({"status"});
    EXPECT_EQ (result.exitCode, 2);
    EXPECT_EQ (lineCount (result.err), 1u) << result.err;
}
