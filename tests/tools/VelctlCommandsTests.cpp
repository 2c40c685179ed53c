// velctl's commands against a scripted control device: what goes on the wire, and how replies,
// refusals and failures become output and exit codes.
#include "VelctlCommands.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <sstream>
#include <vector>

using namespace vel::velctl;
using namespace vel::channel;

namespace
{

// Plays a driver that keeps a status and a mixer record and takes a setting when `accepts` says so.
class ScriptedDevice : public vel::devicelink::MyDevice
{
public:
    // Seeds the status record with known values, so a read back of a refused rate shows 48000.
    ScriptedDevice()
    {
        writeU32 (statusReply.data(), status::rate, 48000);
        writeU32 (statusReply.data(), status::usbbuf, 5);
        writeU32 (statusReply.data(), status::asiobuf, 128);
    }

    // open follows present, so setting present to false makes every open fail; opens counts the
    // attempts.
    bool openDevice() override
    {
        ++opens;
        open = present;
        return open;
    }

    bool closeDevice() override
    {
        const bool was = open;
        open = false;
        return was;
    }

    bool isOpen() const override { return open; }

    // Records the request bytes and the reply size the caller offers, and fills the reply only
    // when passthroughReply is set. It returns -1 while closed and 0 otherwise.
    int passthrough (void* input, DWORD inputSize, void* output, DWORD outputSize) override
    {
        if (!open)
            return -1;
        passthroughRequests.emplace_back (static_cast<std::uint8_t*> (input),
                                          static_cast<std::uint8_t*> (input) + inputSize);
        replySizes.push_back (outputSize);
        if (passthroughReply)
            passthroughReply (static_cast<std::uint8_t*> (output));
        return 0;
    }

    int exchange (void* input, DWORD inputSize, void* output, DWORD outputSize) override
    {
        if (!open)
            return -1;
        // failAfter is compared with the number of requests recorded so far. With 0 the first
        // request fails, with 2 the third, and a failed request is not recorded.
        if (failAfter >= 0 && (int) commands.size() >= failAfter)
            return -2;

        EXPECT_EQ (inputSize, deviceCommandRecordSize);
        EXPECT_EQ (outputSize, deviceCommandRecordSize);
        const auto* request = static_cast<const std::uint8_t*> (input);
        commands.emplace_back (request, request + inputSize);

        const auto opcode = readU32 (request, 0);
        const auto subCode = readU32 (request, 4);
        auto* reply = static_cast<std::uint8_t*> (output);

        // GET_STATUS and GET_MIXER copy the whole record. SET_USB_QUERY writes a fixed word whose
        // little-endian bytes are 12 01 10 02. Any other SET is stored only if accepts allows it,
        // so a refused value leaves the old one for the read back. GET_TABLE and other requests
        // write no reply.
        if (opcode == CMD_GET && subCode == GET_STATUS)
            std::copy (statusReply.begin(), statusReply.end(), reply);
        else if (opcode == CMD_GET && subCode == GET_MIXER)
            std::copy (mixerReply.begin(), mixerReply.end(), reply);
        else if (opcode == CMD_SET && subCode == SET_USB_QUERY)
            writeU32 (reply, 0, 0x02100112);
        else if (opcode == CMD_SET && accepts (subCode, readU32 (request, 8), readU32 (request, 12)))
            store (subCode, readU32 (request, 8), readU32 (request, 12));

        return 1;
    }

    // velctl must never use this path; reaching it fails the test.
    int controlTransfer (DWORD, BYTE, WORD, WORD, DWORD, BYTE*, BYTE) override
    {
        ADD_FAILURE() << "velctl has no command that sends USB_CONTROL";
        return -2;
    }

    // Where the driver reports a setting is the channel's table; the value is the first argument,
    // the level for SET_VOLUME.
    void store (std::uint32_t subCode, std::uint32_t first, std::uint32_t second)
    {
        // A SET_VOLUME record names its volume in the first word and the level in the second. So
        // "set rec12vol 151" matches only the entry whose volumeIndex is VOLUME_REC12 and writes
        // 151 at that entry's mixer offset.
        for (const auto& setting : settingTable)
        {
            if (setting.subCode != subCode || (subCode == SET_VOLUME && setting.volumeIndex != first))
                continue;
            // The entry's read-back sub-code decides which record holds the value, so the next GET
            // shows it.
            auto& reply = setting.readBackSubCode == GET_STATUS ? statusReply : mixerReply;
            writeU32 (reply.data(), setting.readBackOffset, subCode == SET_VOLUME ? second : first);
        }
    }

    bool present = true;
    bool open = false;
    int opens = 0;
    int failAfter = -1; // exchange fails from this request on
    // By default every setting is accepted; tests replace this to make the device refuse values.
    std::function<bool (std::uint32_t, std::uint32_t, std::uint32_t)> accepts = [] (auto, auto, auto) { return true; };
    std::function<void (std::uint8_t*)> passthroughReply;
    std::array<std::uint8_t, 128> statusReply{};
    std::array<std::uint8_t, 128> mixerReply{};
    // The full bytes of each exchange request, in order; tests check the opcode at 0, the sub-code
    // at 4 and the arguments from 8.
    std::vector<std::vector<std::uint8_t>> commands;
    std::vector<std::vector<std::uint8_t>> passthroughRequests;
    std::vector<DWORD> replySizes;
};

struct Run
{
    int exitCode;
    std::string out;
    std::string err;
};

// runCommand gets the fixed folder "/run/vel-test", which the no-headset message must name. A
// parse failure fails the test and returns -1, so a later check also points at the bad arguments.
Run run (ScriptedDevice& device, const std::vector<std::string>& arguments)
{
    const auto parsed = parseCommandLine (arguments);
    EXPECT_TRUE (parsed.invocation) << parsed.error;
    if (!parsed.invocation)
        return {-1, "", ""};

    std::ostringstream out;
    std::ostringstream err;
    const int exitCode = runCommand (*parsed.invocation, device, "/run/vel-test", out, err);
    return {exitCode, out.str(), err.str()};
}

std::size_t lineCount (const std::string& text)
{
    return (std::size_t) std::count (text.begin(), text.end(), '\n');
}

} // namespace

// With open failing, nothing may be sent and stdout stays empty.
TEST (VelctlCommands, NoHeadsetIsOneLineAndExitTwo)
{
    ScriptedDevice device;
    device.present = false;

    const auto result = run (device, {"status"});
    EXPECT_EQ (result.exitCode, exitFailed);
    EXPECT_EQ (result.out, "");
    EXPECT_EQ (result.err, "velctl: no Vel Taro headset found (is velhost running? system folder: /run/vel-test)\n");
    EXPECT_TRUE (device.commands.empty());
}

// For SET_VOLUME the first word is the volume's index constant and the second the level; other
// settings carry the value first and 0 second.
TEST (VelctlCommands, SetSendsTheRecordAndReportsTheReadBack)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::uint32_t subCode;
        std::uint32_t first;
        std::uint32_t second;
        std::string out;
    };

    const Case cases[] = {
        {{"set", "rate", "96000"}, SET_RATE, 96000, 0, "rate = 96000\n"},
        {{"set", "usbbuf", "8"}, SET_USBBUF, 8, 0, "usbbuf = 8\n"},
        {{"set", "asiobuf", "0x200"}, SET_ASIOBUF, 512, 0, "asiobuf = 512\n"},
        {{"set", "recmainvol", "150"}, SET_VOLUME, VOLUME_RECMAIN, 150, "recmainvol = 150\n"},
        {{"set", "play34vol", "0"}, SET_VOLUME, VOLUME_PLAY34, 0, "play34vol = 0\n"},
        {{"set", "switchLrReverse", "7"}, SET_SWITCH_LR_REVERSE, 7, 0, "switchLrReverse = 7\n"},
        {{"--json", "set", "switchMonitor", "1"}, SET_SWITCH_MONITOR, 1, 0, "{\"switchMonitor\": 1}\n"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.out);
        ScriptedDevice device;
        const auto result = run (device, c.arguments);
        EXPECT_EQ (result.exitCode, exitDone) << result.err;
        EXPECT_EQ (result.out, c.out);
        EXPECT_EQ (result.err, "");
        // The device must be closed again once the command ends.
        EXPECT_FALSE (device.open);

        // read, set, read back
        ASSERT_EQ (device.commands.size(), 3u);
        // The exchanges are read, set and read back, so index 1 is the set record; every byte from
        // 16 to the end must be zero.
        const auto& sent = device.commands[1];
        EXPECT_EQ (readU32 (sent.data(), 0), (std::uint32_t) CMD_SET);
        EXPECT_EQ (readU32 (sent.data(), 4), c.subCode);
        EXPECT_EQ (readU32 (sent.data(), 8), c.first);
        EXPECT_EQ (readU32 (sent.data(), 12), c.second);
        EXPECT_TRUE (std::all_of (sent.begin() + 16, sent.end(), [] (auto b) { return b == 0; }));
        EXPECT_EQ (readU32 (device.commands[2].data(), 0), (std::uint32_t) CMD_GET);
    }
}

TEST (VelctlCommands, ARefusedValueNamesTheKeptOneAndExitsOne)
{
    ScriptedDevice device;
    // Only 44100 is an accepted rate, and anything else is accepted up to maxVolumeLevel. With the
    // seeded status (48000) and rec12vol set to 90, the refusals read back exactly those kept
    // values.
    device.accepts = [] (std::uint32_t subCode, std::uint32_t first, std::uint32_t second)
    { return subCode == SET_RATE ? first == 44100 : second <= maxVolumeLevel; };
    writeU32 (device.mixerReply.data(), 4 + 4 * VOLUME_REC12, 90);

    auto result = run (device, {"set", "rate", "12345"});
    EXPECT_EQ (result.exitCode, exitRefused);
    EXPECT_EQ (result.err, "velctl: the driver kept rate 48000 (refused 12345)\n");
    EXPECT_EQ (result.out, "");

    result = run (device, {"set", "rec12vol", "151"});
    EXPECT_EQ (result.exitCode, exitRefused);
    EXPECT_EQ (result.err, "velctl: the driver kept rec12vol 90 (refused 151)\n");

    // The same device still accepts an allowed value, so the refusals above left it usable.
    result = run (device, {"set", "rate", "44100"});
    EXPECT_EQ (result.exitCode, exitDone);
}

TEST (VelctlCommands, AFailureMidwayIsOneLineAndExitTwo)
{
    // failAfter 0, 1 and 2 break the read, the set and the read back in turn; each must still give
    // one line, exit 2 and no stdout.
    for (int failAfter = 0; failAfter < 3; ++failAfter)
    {
        SCOPED_TRACE (failAfter);
        ScriptedDevice device;
        device.failAfter = failAfter;
        const auto result = run (device, {"set", "rate", "44100"});
        EXPECT_EQ (result.exitCode, exitFailed);
        EXPECT_EQ (lineCount (result.err), 1u) << result.err;
        EXPECT_NE (result.err.find ("did not answer"), std::string::npos);
        EXPECT_EQ (result.out, "");
    }
}

TEST (VelctlCommands, ReadCommandsSendTheirSubCodes)
{
    struct Case
    {
        std::vector<std::string> arguments;
        std::uint32_t opcode;
        std::uint32_t subCode;
        std::vector<std::uint32_t> arguments32;
        std::string outContains;
    };

    // The scripted device writes nothing for GET_TABLE, and the expected table text is eleven
    // zeros. The query output comes from the fixed SET_USB_QUERY reply.
    const Case cases[] = {
        {{"--json", "status"}, CMD_GET, GET_STATUS, {}, "\"rate\": 48000, \"usbbuf\": 5, \"asiobuf\": 128"},
        {{"mixer"}, CMD_GET, GET_MIXER, {}, "switchLrReverse"},
        {{"table"}, CMD_GET, GET_TABLE, {}, "0 0 0 0 0 0 0 0 0 0 0\n"},
        {{"release"}, CMD_SET, SET_RELEASE, {}, "release"},
        {{"detach"}, CMD_SET, SET_DETACH, {}, "detach"},
        {{"query", "8", "6", "0x100", "0x409"}, CMD_SET, SET_USB_QUERY, {8, 6, 0x100, 0x409}, "12 01 10 02"},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.outContains);
        ScriptedDevice device;
        const auto result = run (device, c.arguments);
        EXPECT_EQ (result.exitCode, exitDone) << result.err;
        EXPECT_NE (result.out.find (c.outContains), std::string::npos) << result.out;

        ASSERT_EQ (device.commands.size(), 1u);
        const auto& sent = device.commands[0];
        EXPECT_EQ (readU32 (sent.data(), 0), c.opcode);
        EXPECT_EQ (readU32 (sent.data(), 4), c.subCode);
        // All four argument words are checked, so an unused slot must be sent as 0.
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ (readU32 (sent.data(), 8 + 4 * (std::uint32_t) i),
                       i < c.arguments32.size() ? c.arguments32[i] : 0u);
    }
}

TEST (VelctlCommands, PipesAndRouteGoThroughPassthrough)
{
    ScriptedDevice device;
    // Every passthrough reply gets 1 in its first word. pipes prints that word, and route sees
    // exactly one nonzero entry.
    device.passthroughReply = [] (std::uint8_t* reply) { writeU32 (reply, 0, 1); };

    auto result = run (device, {"pipes"});
    EXPECT_EQ (result.exitCode, exitDone);
    EXPECT_EQ (result.out, "1\n");
    ASSERT_EQ (device.passthroughRequests.size(), 1u);
    EXPECT_EQ (readU32 (device.passthroughRequests[0].data(), 0), (std::uint32_t) USB_PIPES_PRESENT);

    // The same device is reused, so the route request is the second passthrough record and its
    // reply size sits at index 1.
    result = run (device, {"route"});
    EXPECT_EQ (result.exitCode, exitDone);
    EXPECT_NE (result.out.find ("1 nonzero entries"), std::string::npos);
    ASSERT_EQ (device.passthroughRequests.size(), 2u);
    EXPECT_EQ (readU32 (device.passthroughRequests[1].data(), 0), (std::uint32_t) ROUTE_GET);
    EXPECT_GE (device.replySizes[1], routingMatrixBytes);
    // Neither command may use exchange.
    EXPECT_TRUE (device.commands.empty());
}
