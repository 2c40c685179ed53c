// Device commands on the control handle: what each changes on the driver and on the headset, what
// is refused, and which reply bytes the driver may touch.
#include "DebugLines.h"
#include "DriverFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// Starts the driver before every command test. A failing ASSERT in SetUp ends the test before its
// body runs.
class CommandTest : public DriverFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (start()); }
};

TEST_F (CommandTest, SetRateReprogramsTheHeadset)
{
    // The new rate must land in three places: the GET_STATUS rate word and the sampling frequency
    // of both headset endpoints, 0x01 and 0x82.
    driver->set (SET_RATE, {96000});
    EXPECT_EQ (u32At (driver->getStatus().output, status::rate), 96000u);
    EXPECT_EQ (driver->headset()->samplingFrequency (0x01), 96000u);
    EXPECT_EQ (driver->headset()->samplingFrequency (0x82), 96000u);

    // Asked back from the device: GET_CUR of the microphone endpoint's sampling frequency.
    constexpr std::uint32_t classEndpointFunction = 0x1C;
    // The arguments name the function, request 0x81, 0x0100 and the endpoint 0x82. Only the first
    // reply word carries the device's answer; every later byte keeps the 0xAB fill.
    const auto reply = driver->command (CMD_SET, SET_USB_QUERY, {classEndpointFunction, 0x81, 0x0100, 0x82});
    EXPECT_EQ (u32At (reply.output, 0), 96000u);
    for (std::size_t i = 4; i < reply.output.size(); ++i)
        ASSERT_EQ (reply.output[i], 0xAB) << "byte " << i;
}

TEST_F (CommandTest, ARateTheHeadsetRefusesIsStillTakenAndTheDebuggerHearsOfIt)
{
    // The collector catches debugger output only from here on, so only lines from this test count.
    DebugLines debug;
    driver->headset()->injectControlFaults (2, usb::ControlStatus::stall); // both endpoints' SET_CUR
    driver->set (SET_RATE, {96000});
    EXPECT_EQ (u32At (driver->getStatus().output, status::rate), 96000u);
    // The status keeps 96000 even though both SET_CUR requests stalled, and exactly one failure
    // line is printed.
    EXPECT_EQ (debug.containing ("headphone sample rate request (96000) failed").size(), 1u);

    // Another refusal within the second is held back.
    driver->headset()->injectControlFaults (2, usb::ControlStatus::stall);
    driver->set (SET_RATE, {44100});
    // The search text leaves out the endpoint's name, so no failure line of any kind for 44100 may
    // appear.
    EXPECT_EQ (debug.containing ("request (44100) failed").size(), 0u);
}

TEST_F (CommandTest, UsbQueryThatStallsRepliesZeros)
{
    // Endpoint 0x05 does not exist; the device stalls and the reply is four zero bytes.
    DebugLines debug;
    // The stall leaves the first reply word zero and byte 4 still at its fill, and it prints one
    // line naming request 129.
    const auto reply = driver->command (CMD_SET, SET_USB_QUERY, {0x1C, 0x81, 0x0100, 0x05});
    EXPECT_EQ (u32At (reply.output, 0), 0u);
    EXPECT_EQ (reply.output[4], 0xAB);
    EXPECT_EQ (debug.containing ("device query request (129) failed").size(), 1u) << "GET_CUR is request 0x81";
}

//==============================================================================
struct AcceptedCommand
{
    const char* label;
    std::uint32_t subCode;
    std::vector<std::uint32_t> arguments;
    // The GET sub-code whose reply holds the value. The value is read as a 32-bit word at byte
    // offset offset.
    std::uint32_t getSubCode;
    std::uint32_t offset;
    std::uint32_t expected;
};

class AcceptedCommandTest : public CommandTest, public ::testing::WithParamInterface<AcceptedCommand>
{
};

// Sets the value, then reads it back through the matching GET.
TEST_P (AcceptedCommandTest, IsReadBack)
{
    const auto& c = GetParam();
    driver->set (c.subCode, c.arguments);
    EXPECT_EQ (u32At (driver->command (CMD_GET, c.getSubCode).output, c.offset), c.expected);
}

// Volume index n reads back at mixer offset 4 + 4 * n, so index 1 is at 8 and index 5 at 24; the
// switches sit at 0, 4 and 28 to 52. Index 5 takes 150, and switches keep any word, 0xFFFFFFFF
// included.
const AcceptedCommand acceptedCommands[] = {
    {"rate44100", SET_RATE, {44100}, GET_STATUS, status::rate, 44100},
    {"asiobuf32", SET_ASIOBUF, {32}, GET_STATUS, status::asiobuf, 32},
    {"usbbuf1", SET_USBBUF, {1}, GET_STATUS, status::usbbuf, 1},
    {"usbbuf8", SET_USBBUF, {8}, GET_STATUS, status::usbbuf, 8},
    {"release", SET_RELEASE, {}, GET_STATUS, status::release, 1},
    {"volume1Zero", SET_VOLUME, {1, 0}, GET_MIXER, 8, 0},
    {"volume2", SET_VOLUME, {2, 37}, GET_MIXER, 12, 37},
    {"volume3Top", SET_VOLUME, {3, 100}, GET_MIXER, 16, 100},
    {"volume4", SET_VOLUME, {4, 149}, GET_MIXER, 20, 149},
    {"volume5", SET_VOLUME, {5, 150}, GET_MIXER, 24, 150},
    {"switchMonitor", SET_SWITCH_MONITOR, {1}, GET_MIXER, 0, 1},
    {"switchDodge", SET_SWITCH_DODGE, {0xFFFFFFFF}, GET_MIXER, 4, 0xFFFFFFFF},
    {"switchProcessMusic", SET_SWITCH_PROCESS_MUSIC, {2}, GET_MIXER, 28, 2},
    {"switchCloseMic", SET_SWITCH_CLOSE_MIC, {3}, GET_MIXER, 32, 3},
    {"switchCloseMusic", SET_SWITCH_CLOSE_MUSIC, {4}, GET_MIXER, 36, 4},
    {"switchCloseLive", SET_SWITCH_CLOSE_LIVE, {5}, GET_MIXER, 40, 5},
    {"switchCloseInrec", SET_SWITCH_CLOSE_INREC, {6}, GET_MIXER, 44, 6},
    {"switchMic6DB", SET_SWITCH_MIC_6DB, {7}, GET_MIXER, 48, 7},
    {"switchLrReverse", SET_SWITCH_LR_REVERSE, {8}, GET_MIXER, 52, 8},
};

INSTANTIATE_TEST_SUITE_P (Commands, AcceptedCommandTest, ::testing::ValuesIn (acceptedCommands),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
struct RefusedCommand
{
    const char* label;
    std::uint32_t opcode;
    std::uint32_t subCode;
    std::vector<std::uint32_t> arguments;
};

class RefusedCommandTest : public CommandTest, public ::testing::WithParamInterface<RefusedCommand>
{
};

// Snapshots both GET records and clears the headset log first. A refused command must then leave
// the reply, the stored state and the headset all untouched.
TEST_P (RefusedCommandTest, ChangesNothingAndStillSucceeds)
{
    const auto& c = GetParam();
    const auto statusBefore = driver->getStatus().output;
    const auto mixerBefore = driver->getMixer().output;
    driver->headset()->clearRequestLog();

    const auto reply = driver->command (c.opcode, c.subCode, c.arguments);
    EXPECT_EQ (reply.output, Bytes (deviceCommandRecordSize, 0xAB)) << "the reply was written";
    EXPECT_EQ (driver->getStatus().output, statusBefore);
    EXPECT_EQ (driver->getMixer().output, mixerBefore);
    EXPECT_TRUE (driver->headset()->requestLog().empty()) << "the headset was sent a request";
}

// The bounds this table shows: a USB buffer of 1 to 8 is taken, while 0 or 9 is refused. An ASIO
// buffer of 32 is taken, while 100 or 1024 is refused. Volume indices 0 and 6 are refused, as is
// level 151 or the all-ones word. A GET carrying a SET sub-code and an unknown opcode are refused
// too.
const RefusedCommand refusedCommands[] = {
    {"rate22050", CMD_SET, SET_RATE, {22050}},
    {"rateUnchanged", CMD_SET, SET_RATE, {48000}},
    {"usbbuf0", CMD_SET, SET_USBBUF, {0}},
    {"usbbuf9", CMD_SET, SET_USBBUF, {9}},
    {"asiobuf100", CMD_SET, SET_ASIOBUF, {100}},
    {"asiobuf1024", CMD_SET, SET_ASIOBUF, {1024}},
    {"volumeLevel151", CMD_SET, SET_VOLUME, {1, 151}},
    // Playback volumes stop at 100, where the stored settings stop: above it a level would be lost
    // at the next start.
    {"playVolume101", CMD_SET, SET_VOLUME, {1, 101}},
    {"playVolume2Level150", CMD_SET, SET_VOLUME, {2, 150}},
    {"playMainVolume150", CMD_SET, SET_VOLUME, {3, 150}},
    {"volumeLevelNegative", CMD_SET, SET_VOLUME, {5, 0xFFFFFFFF}},
    {"volumeIndex6", CMD_SET, SET_VOLUME, {6, 50}},
    {"volumeIndex0", CMD_SET, SET_VOLUME, {0, 50}},
    {"unknownSetSubCode", CMD_SET, 54, {1}},
    {"getSubCodeOfASet", CMD_GET, SET_RATE, {96000}},
    {"unknownGetSubCode", CMD_GET, 68, {}},
    {"unknownOpcode", 25, GET_STATUS, {}},
};

INSTANTIATE_TEST_SUITE_P (Commands, RefusedCommandTest, ::testing::ValuesIn (refusedCommands),
                          [] (const auto& info) { return std::string (info.param.label); });

//==============================================================================
TEST_F (CommandTest, RepliesWriteOnlyTheirRecord)
{
    // defined is the byte length of each GET record: 32 for status, 56 for mixer and 44 for the
    // table.
    struct Get
    {
        std::uint32_t subCode;
        std::size_t defined;
    };
    for (auto get : {Get{GET_STATUS, 32}, Get{GET_MIXER, 56}, Get{GET_TABLE, 44}})
    {
        SCOPED_TRACE (get.subCode);
        const auto reply = driver->command (CMD_GET, get.subCode).output;
        for (std::size_t i = get.defined; i < reply.size(); ++i)
            ASSERT_EQ (reply[i], 0xAB) << "byte " << i << " beyond the record was written";
        // Every defined word was written (no value of the driver's reads 0xABABABAB).
        for (std::uint32_t offset = 0; offset < get.defined; offset += 4)
            EXPECT_NE (u32At (reply, offset), 0xABABABABu) << "offset " << offset << " not written";
    }
}

TEST_F (CommandTest, SettersLeaveTheReplyAlone)
{
    // The same arguments go to every setter, whether it takes them or refuses them (SET_USBBUF
    // with 44100, for instance). Either way, no reply byte may change from the 0x5C fill.
    for (auto subCode : {SET_RATE, SET_USBBUF, SET_VOLUME, SET_SWITCH_MONITOR, SET_DETACH, SET_RELEASE})
    {
        const auto reply = driver->command (CMD_SET, subCode, {44100, 3}, 0x5C);
        EXPECT_EQ (reply.output, Bytes (deviceCommandRecordSize, 0x5C)) << "sub-code " << subCode;
    }
}

} // namespace
} // namespace vel::drivertest
