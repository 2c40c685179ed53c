/*
 * Checks velctl's argument handling without a device. parseCommandLine returns either an
 * invocation (command, numbers, json flag, optional system folder, help) or an error text.
 * parseNumber accepts only unsigned decimal or hex that fits 32 bits. The setting table is checked
 * against the channel's GET_MIXER and GET_STATUS layouts: findSetting looks a name up, and
 * unknownSettingMessage builds the text for a name it rejects.
 */
#include "VelctlArguments.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <set>

using namespace vel::velctl;
using namespace vel::channel;

TEST (VelctlArguments, ParsesCommandsOptionsAndNumbers)
{
    // For rows with ok false only errorContains is checked; the command, numbers, json and folder
    // fields are placeholders.
    struct Case
    {
        std::vector<std::string> arguments;
        bool ok;
        Command command;
        std::vector<std::uint32_t> numbers;
        bool json;
        std::string systemFolder;
        std::string errorContains;
    };

    // The rows show that options may come before or after the command and that --system-dir takes
    // both a spaced and an '=' form. Numbers are converted, e.g. 0x64 becomes 100. query checks
    // each argument's own range: FUNCTION 256 and WVALUE 0x10000 are refused.
    const Case cases[] = {
        {{"status"}, true, Command::status, {}, false, "", ""},
        {{"--json", "mixer"}, true, Command::mixer, {}, true, "", ""},
        {{"mixer", "--json"}, true, Command::mixer, {}, true, "", ""},
        {{"--system-dir", "/x/y", "table"}, true, Command::table, {}, false, "/x/y", ""},
        {{"--system-dir=/s", "pipes", "--json"}, true, Command::pipes, {}, true, "/s", ""},
        {{"set", "rate", "96000"}, true, Command::set, {96000}, false, "", ""},
        {{"set", "play12vol", "0x64"}, true, Command::set, {100}, false, "", ""},
        {{"set", "switchMonitor", "4294967295"}, true, Command::set, {0xFFFFFFFFu}, false, "", ""},
        {{"query", "8", "0x06", "0x0100", "0"}, true, Command::query, {8, 6, 0x100, 0}, false, "", ""},
        {{"query", "0xff", "255", "0xFFFF", "65535"}, true, Command::query, {255, 255, 65535, 65535}, false, "", ""},
        {{"release"}, true, Command::release, {}, false, "", ""},
        {{"detach"}, true, Command::detach, {}, false, "", ""},
        {{"route"}, true, Command::route, {}, false, "", ""},

        {{}, false, {}, {}, false, "", "no command"},
        {{"--json"}, false, {}, {}, false, "", "no command"},
        {{"statu"}, false, {}, {}, false, "", "unknown command 'statu'"},
        {{"status", "extra"}, false, {}, {}, false, "", "takes 0 arguments, got 1"},
        {{"set", "rate"}, false, {}, {}, false, "", "takes 2 arguments, got 1"},
        {{"set", "Rate", "48000"}, false, {}, {}, false, "", "did you mean 'rate'"},
        {{"set", "volume", "3"}, false, {}, {}, false, "", "unknown setting 'volume'"},
        {{"set", "rate", "-1"}, false, {}, {}, false, "", "VALUE must be"},
        {{"set", "rate", "48k"}, false, {}, {}, false, "", "VALUE must be"},
        {{"set", "rate", "4294967296"}, false, {}, {}, false, "", "VALUE must be"},
        {{"query", "256", "0", "0", "0"}, false, {}, {}, false, "", "FUNCTION must be a number from 0 to 255"},
        {{"query", "0", "0", "0x10000", "0"}, false, {}, {}, false, "", "WVALUE must be"},
        {{"query", "0", "0", "0", "x"}, false, {}, {}, false, "", "WINDEX must be"},
        {{"--system-dir"}, false, {}, {}, false, "", "--system-dir needs a folder"},
        {{"--system-dir=", "status"}, false, {}, {}, false, "", "--system-dir needs a folder"},
        {{"--verbose", "status"}, false, {}, {}, false, "", "unknown option '--verbose'"},
    };

    for (const auto& c : cases)
    {
        // The joined arguments label each row in failure output; the trailing space is harmless.
        std::string joined;
        for (const auto& a : c.arguments)
            joined += a + " ";
        SCOPED_TRACE (joined);

        const auto parsed = parseCommandLine (c.arguments);
        // An ASSERT inside the loop ends the whole test at the first row whose success differs, so
        // later rows go unchecked in that run.
        ASSERT_EQ (parsed.invocation.has_value(), c.ok) << parsed.error;

        if (!c.ok)
        {
            EXPECT_NE (parsed.error.find (c.errorContains), std::string::npos) << parsed.error;
            continue;
        }

        EXPECT_EQ (parsed.invocation->command, c.command);
        EXPECT_EQ (parsed.invocation->numbers, c.numbers);
        EXPECT_EQ (parsed.invocation->json, c.json);
        // value_or("") lets rows without a folder expect "". An empty folder cannot come from a
        // real option, because "--system-dir=" is itself an error row.
        EXPECT_EQ (parsed.invocation->systemFolder.value_or (""), c.systemFolder);
    }
}

TEST (VelctlArguments, HelpNeedsNoCommand)
{
    const auto parsed = parseCommandLine ({"--help"});
    ASSERT_TRUE (parsed.invocation);
    EXPECT_TRUE (parsed.invocation->help);
}

// Leading '+', spaces on either side, exponents, a bad hex digit, an empty text and a bare "0x"
// are all refused. Values above 4294967295 are refused whether they are written in decimal or hex.
TEST (VelctlArguments, ParsesOnlyUnsignedDecimalAndHex)
{
    const std::pair<const char*, std::optional<std::uint32_t>> cases[] = {
        {"0", 0u},
        {"150", 150u},
        {"0x0", 0u},
        {"0XfF", 255u},
        {"4294967295", 0xFFFFFFFFu},
        {"0xFFFFFFFF", 0xFFFFFFFFu},
        {"0x100000000", std::nullopt},
        {"", std::nullopt},
        {"0x", std::nullopt},
        {"+5", std::nullopt},
        {" 5", std::nullopt},
        {"5 ", std::nullopt},
        {"1e3", std::nullopt},
        {"0x1g", std::nullopt},
        {"99999999999", std::nullopt},
    };

    for (const auto& [text, expected] : cases)
        EXPECT_EQ (parseNumber (text), expected) << "'" << text << "'";
}

// GET_MIXER holds one 4-byte word per slot, so offset/4 indexes mixerSlotNames. For example
// recmainvol, volume index 4, reads back at offset 4 + 16 = 20.
TEST (VelctlSettings, EachSettingSendsItsSubCodeAndReadsBackItsOwnSlot)
{
    // Switches and volumes read back from the GET_MIXER slot named like them; volume k sits at 4 + 4k.
    std::set<std::uint32_t> subCodesOfSwitches;
    for (const auto& setting : allSettings())
    {
        SCOPED_TRACE (std::string (setting.name));
        // findSetting must return this very entry; a second setting with the same name would get
        // the first one's address and fail here.
        EXPECT_EQ (findSetting (setting.name), &setting);

        switch (setting.kind)
        {
            case SettingKind::switchValue:
            case SettingKind::volume:
            {
                ASSERT_EQ (setting.readBackSubCode, (std::uint32_t) GET_MIXER);
                ASSERT_EQ (setting.readBackOffset % 4, 0u);
                ASSERT_LT (setting.readBackOffset / 4, (std::uint32_t) mixerSlotCount);
                EXPECT_EQ (std::string (mixerSlotNames[setting.readBackOffset / 4]), setting.name);

                if (setting.kind == SettingKind::volume)
                {
                    EXPECT_EQ (setting.subCode, (std::uint32_t) SET_VOLUME);
                    EXPECT_EQ (setting.readBackOffset, 4 + 4 * setting.volumeIndex);
                }
                else
                {
                    // insert reports false for a sub-code it already holds, so two switches
                    // sharing one sub-code fail this check.
                    EXPECT_TRUE (subCodesOfSwitches.insert (setting.subCode).second);
                }
                break;
            }
            // The three buffer and rate settings read back from GET_STATUS instead; their offsets
            // are pinned further down.
            case SettingKind::rate:
            case SettingKind::usbbuf:
            case SettingKind::asiobuf:
                EXPECT_EQ (setting.readBackSubCode, (std::uint32_t) GET_STATUS);
                break;
        }
    }

    // Every GET_MIXER slot can be set, and each switch has a sub-code of its own.
    EXPECT_EQ (subCodesOfSwitches.size(), 9u);
    // This checks the reverse direction: no GET_MIXER slot lacks a setting of the same name.
    for (const char* name : mixerSlotNames)
        EXPECT_NE (findSetting (name), nullptr) << name;

    const std::pair<const char*, std::uint32_t> fixed[] = {
        {"switchMonitor", 55}, {"switchDodge", 56}, {"switchProcessMusic", 59}, {"switchLrReverse", 65}, {"rate", 48},
        {"asiobuf", 49},       {"usbbuf", 50},
    };
    for (const auto& [name, subCode] : fixed)
        EXPECT_EQ (findSetting (name)->subCode, subCode) << name;

    EXPECT_EQ (findSetting ("rate")->readBackOffset, 12u);
    EXPECT_EQ (findSetting ("usbbuf")->readBackOffset, 16u);
    EXPECT_EQ (findSetting ("asiobuf")->readBackOffset, 20u);
    // Index 4 puts recmainvol at mixer offset 20, and index 5 puts rec12vol at offset 24.
    EXPECT_EQ (findSetting ("recmainvol")->volumeIndex, 4u);
    EXPECT_EQ (findSetting ("rec12vol")->volumeIndex, 5u);
}

TEST (VelctlSettings, NamesAreCaseSensitiveAndTyposListTheValidNames)
{
    EXPECT_EQ (findSetting ("RATE"), nullptr);
    EXPECT_EQ (findSetting ("rec34vol"), nullptr); // stored by the driver, but it has no command
    EXPECT_EQ (findSetting ("hwPlay12Vol"), nullptr);

    // "switchmonitor" differs from a real name only in case, so it gets a suggestion. The message
    // must also list every valid name, each one preceded by a space.
    const auto message = unknownSettingMessage ("switchmonitor");
    EXPECT_NE (message.find ("did you mean 'switchMonitor'"), std::string::npos);
    for (const auto& setting : allSettings())
        EXPECT_NE (message.find (" " + std::string (setting.name)), std::string::npos) << setting.name;

    // A name close to none of the settings gets the list but no "did you mean".
    EXPECT_EQ (unknownSettingMessage ("bass").find ("did you mean"), std::string::npos);
}
