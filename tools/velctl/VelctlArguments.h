// velctl's command line: options, commands and their arguments, and the settings `set` knows.
// Everything here is checked before the headset is opened, so a mistyped command never reaches
// the driver.
#pragma once

#include <vel/channel/Settings.h>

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

// A setting `set` can change, and where its current value is read back: a row of the channel's
// table of settings.
using Setting = channel::Setting;
using SettingKind = channel::SettingKind;

// The settings a command changes: the switches, the volumes by index, then rate, usbbuf, asiobuf.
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
