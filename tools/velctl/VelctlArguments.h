// velctl's command line: options, commands and their arguments, and the settings `set` knows.
// Everything here is checked before the headset is opened, so a mistyped command never reaches
// the driver.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vel::velctl
{

enum class Command
{
    status,
    mixer,
    set,
    release,
    detach,
    query,
    table,
    pipes,
    route,
};

enum class SettingKind
{
    switchValue, // any value; 0 off, nonzero on
    volume,      // SET_VOLUME with its index
    rate,
    usbbuf,
    asiobuf,
};

// A setting `set` can change, and where its current value is read back.
struct Setting
{
    std::string_view name; // as the driver's registry value is named
    SettingKind kind;
    std::uint32_t subCode;         // of CMD_SET
    std::uint32_t volumeIndex;     // SET_VOLUME only, else 0
    std::uint32_t readBackSubCode; // GET_MIXER or GET_STATUS
    std::uint32_t readBackOffset;
};

std::span<const Setting> allSettings() noexcept;

// Exact, case-sensitive lookup; nullptr when there is no such setting.
const Setting* findSetting (std::string_view name) noexcept;

// "unknown setting 'X'" with a suggestion when only the letter case is wrong, and the valid names.
std::string unknownSettingMessage (std::string_view name);

struct Invocation
{
    std::optional<std::string> systemFolder;
    bool json = false;
    bool help = false;
    Command command = Command::status;
    const Setting* setting = nullptr;   // set
    std::vector<std::uint32_t> numbers; // set: VALUE; query: FUNCTION BREQUEST WVALUE WINDEX
};

struct ParsedCommandLine
{
    std::optional<Invocation> invocation;
    std::string error; // when there is no invocation
};

// Arguments after the program name. Options may appear anywhere.
ParsedCommandLine parseCommandLine (const std::vector<std::string>& arguments);

// Unsigned 32-bit number, decimal or 0x hex; nothing else (no sign, no spaces, no trailing text).
std::optional<std::uint32_t> parseNumber (std::string_view text) noexcept;

std::string usageText();

} // namespace vel::velctl
