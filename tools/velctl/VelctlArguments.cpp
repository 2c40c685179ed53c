/*
 * Turns velctl's argument words into an Invocation and keeps the list of settings `set` accepts.
 * At compile time the channel's settingTable is filtered to rows with a command and reordered:
 * switches, then volumes by index, then rate, usbbuf and asiobuf. allSettings, findSetting and
 * unknownSettingMessage all read that one array. parseCommandLine first separates options from
 * words, then matches the first word against the command table and checks the argument count. For
 * set and query it converts the remaining words with parseNumber, so every number the caller sees
 * is already range-checked.
 */
#include "VelctlArguments.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace vel::velctl
{

using namespace vel::channel;

namespace
{
// The rows `set` offers: those with a command, in the order they are listed to the user.
constexpr bool isCommandable (const Setting& setting)
{
    // A zero subCode marks a row with no command behind it; such rows are left out of the listing
    // and out of `set`.
    return setting.subCode != 0;
}

constexpr std::size_t commandableCount()
{
    std::size_t n = 0;
    for (const auto& setting : settingTable)
        n += isCommandable (setting) ? 1 : 0;
    return n;
}

// Fills the array in passes, each appending the matching commandable rows in table order. A
// commandable row whose kind or volume index no pass selects leaves a trailing slot
// value-initialised, so its name stays null and the static_assert below fails the build.
constexpr std::array<Setting, commandableCount()> orderedSettings()
{
    std::array<Setting, commandableCount()> rows{};
    std::size_t n = 0;
    auto take = [&rows, &n] (auto wanted)
    {
        for (const auto& setting : settingTable)
            if (isCommandable (setting) && wanted (setting))
                rows[n++] = setting;
    };
    take ([] (const Setting& s) { return s.kind == SettingKind::switchValue; });
    // Volume indices run from 1 to volumeIndexCount, so volumes are listed by index rather than by
    // their position in settingTable.
    for (std::uint32_t index = 1; index <= volumeIndexCount; ++index)
        take ([index] (const Setting& s) { return s.kind == SettingKind::volume && s.volumeIndex == index; });
    for (auto kind : {SettingKind::rate, SettingKind::usbbuf, SettingKind::asiobuf})
        take ([kind] (const Setting& s) { return s.kind == kind; });
    return rows;
}

constexpr auto commandableSettings = orderedSettings();
static_assert (std::ranges::none_of (commandableSettings, [] (const Setting& s) { return s.name == nullptr; }),
               "a setting with a command is missing from the listing order");

struct CommandInfo
{
    std::string_view name;
    Command command;
    std::size_t argumentCount;
};

constexpr std::array<CommandInfo, 9> commands{{
    {"status", Command::status, 0},
    {"mixer", Command::mixer, 0},
    {"set", Command::set, 2},
    {"release", Command::release, 0},
    {"detach", Command::detach, 0},
    {"query", Command::query, 4},
    {"table", Command::table, 0},
    {"pipes", Command::pipes, 0},
    {"route", Command::route, 0},
}};

// std::ranges::equal also compares the lengths, so 'Rate' matches 'rate' but 'rat' does not; the
// casts keep std::tolower away from negative char values.
bool equalIgnoringCase (std::string_view a, std::string_view b)
{
    return std::ranges::equal (
        a, b, [] (char x, char y) { return std::tolower ((unsigned char) x) == std::tolower ((unsigned char) y); });
}

ParsedCommandLine failure (std::string message)
{
    return {std::nullopt, std::move (message)};
}

struct QueryField
{
    const char* name;
    std::uint32_t maximum;
};

constexpr std::array<QueryField, 4> queryFields{{
    {"FUNCTION", 0xFF},
    {"BREQUEST", 0xFF},
    {"WVALUE", 0xFFFF},
    {"WINDEX", 0xFFFF},
}};
} // namespace

std::span<const Setting> allSettings() noexcept
{
    return commandableSettings;
}

// The comparison goes through string_view, so it is exact and case-sensitive; a case mismatch is
// left for unknownSettingMessage to point out.
const Setting* findSetting (std::string_view name) noexcept
{
    for (const auto& setting : commandableSettings)
        if (setting.name == name)
            return &setting;

    return nullptr;
}

std::string unknownSettingMessage (std::string_view name)
{
    std::string message = "unknown setting '" + std::string (name) + "'";

    // Every row that equals the name apart from letter case adds its own suggestion.
    for (const auto& setting : commandableSettings)
        if (equalIgnoringCase (setting.name, name))
            message += " (names are case-sensitive: did you mean '" + std::string (setting.name) + "'?)";

    message += "; valid names:";
    for (const auto& setting : commandableSettings)
        message += " " + std::string (setting.name);

    return message;
}

// Hex needs the 0x prefix plus at least one digit: '0x' alone stays decimal and fails at 'x'.
// Example: '0x1F' gives 1*16+15 = 31.
std::optional<std::uint32_t> parseNumber (std::string_view text) noexcept
{
    unsigned base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    {
        base = 16;
        text.remove_prefix (2);
    }

    if (text.empty())
        return std::nullopt;

    std::uint64_t value = 0;
    for (char c : text)
    {
        unsigned digit = 0;
        if (c >= '0' && c <= '9')
            digit = (unsigned) (c - '0');
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = (unsigned) (c - 'a' + 10);
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = (unsigned) (c - 'A' + 10);
        else
            return std::nullopt;

        value = value * base + digit;
        // Checked after each digit, so the 64-bit accumulator never holds more than 16 times the
        // 32-bit limit plus a digit and cannot wrap; '4294967296' fails on its last digit.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }

    return (std::uint32_t) value;
}

ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments)
{
    Invocation invocation;
    std::vector<std::string> words;

    // Options and command words may be interleaved; anything not recognised as an option is
    // collected, in order, as a word.
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        const std::string& argument = arguments[i];

        if (argument == "--json")
            invocation.json = true;
        else if (argument == "--help" || argument == "-h")
            invocation.help = true;
        else if (argument == "--system-dir")
        {
            if (i + 1 >= arguments.size() || arguments[i + 1].empty())
                return failure ("--system-dir needs a folder");
            invocation.systemFolder = arguments[++i];
        }
        else if (argument.starts_with ("--system-dir="))
        {
            // Length 13 is exactly '--system-dir=' with nothing after it.
            if (argument.size() == 13)
                return failure ("--system-dir needs a folder");
            invocation.systemFolder = argument.substr (13);
        }
        else if (argument.size() > 1 && argument[0] == '-' && !std::isdigit ((unsigned char) argument[1]))
            return failure ("unknown option '" + argument + "'");
        else
            words.push_back (argument);
    }

    // Help wins after option scanning: the words are not checked, so 'velctl --help bogus' still
    // succeeds.
    if (invocation.help)
        return {invocation, {}};

    if (words.empty())
        return failure ("no command given");

    const auto info = std::ranges::find (commands, words[0], &CommandInfo::name);
    if (info == commands.end())
        return failure ("unknown command '" + words[0] + "'");

    invocation.command = info->command;
    // Example: 'set rate' gives given = 1 against argumentCount 2, so the message reads "'set'
    // takes 2 arguments, got 1".
    const std::size_t given = words.size() - 1;
    if (given != info->argumentCount)
        return failure ("'" + words[0] + "' takes " + std::to_string (info->argumentCount) + " argument" +
                        (info->argumentCount == 1 ? "" : "s") + ", got " + std::to_string (given));

    if (invocation.command == Command::set)
    {
        // The pointer refers into commandableSettings, which has static storage, so it stays valid
        // after parsing returns.
        invocation.setting = findSetting (words[1]);
        if (invocation.setting == nullptr)
            return failure (unknownSettingMessage (words[1]));

        const auto value = parseNumber (words[2]);
        if (!value)
            return failure ("VALUE must be an unsigned 32-bit number, decimal or 0x hex, not '" + words[2] + "'");
        invocation.numbers.push_back (*value);
    }
    else if (invocation.command == Command::query)
    {
        // The four fields are checked in order and parsing stops at the first one out of range;
        // numbers keeps them in the order carryOut passes them to the device.
        for (std::size_t i = 0; i < queryFields.size(); ++i)
        {
            const auto value = parseNumber (words[i + 1]);
            if (!value || *value > queryFields[i].maximum)
                return failure (std::string (queryFields[i].name) + " must be a number from 0 to " +
                                std::to_string (queryFields[i].maximum) + " (decimal or 0x hex), not '" + words[i + 1] +
                                "'");
            invocation.numbers.push_back (*value);
        }
    }

    return {invocation, {}};
}

std::string usageText()
{
    return "usage: velctl [--system-dir DIR] [--json] COMMAND [ARGUMENTS]\n"
           "\n"
           "commands:\n"
           "  status            headset identity, rate, buffer settings, release flag, audio link\n"
           "  mixer             the nine switches and five volumes\n"
           "  set NAME VALUE    change a setting: a switch (switchMonitor ... switchLrReverse), a volume\n"
           "                    (play12vol play34vol playmainvol recmainvol rec12vol), rate, usbbuf, asiobuf\n"
           "  release           make the driver release the headset (stops USB streaming)\n"
           "  detach            end the audio link of the running audio client\n"
           "  query FUNCTION BREQUEST WVALUE WINDEX\n"
           "                    device-to-host control transfer; prints the first four bytes read\n"
           "  table             the driver's eleven table values\n"
           "  pipes             1 if the control interface's pipes exist, else 0\n"
           "  route             the driver's current routing matrix\n"
           "\n"
           "Numbers are decimal or 0x hex. --json prints machine-readable output.\n"
           "Exit status: 0 done, 1 the driver refused a setting, 2 usage error or no headset.\n";
}

} // namespace vel::velctl
