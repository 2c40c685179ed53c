// The driver's settings: one row per value it keeps in its registry key, saying what the value is
// called, what a fresh installation starts from, what the driver takes back from the registry, and
// how the channel reaches it (the CMD_SET sub-code that changes it and the reply slot it is read
// back from). The driver's settings, its command handling, the mixer reply and velctl all derive
// from this one table.
#pragma once

#include "CommandRecords.h"

#include <array>
#include <string_view>

namespace vel::channel
{

enum class SettingKind : std::uint8_t
{
    rate,        // Hz, one of supportedRates
    usbbuf,      // the playback depth index, minUsbbufIndex..maxUsbbufIndex
    asiobuf,     // frames, one of supportedAsioBuffers
    volume,      // a level in percent
    switchValue, // any value; 0 off, nonzero on
};

struct Setting
{
    const char* name; // the registry value's name, also velctl's
    SettingKind kind;
    std::uint32_t defaultValue; // a fresh installation's, and what stands for a refused stored value
    // What the driver takes from its registry key (rate and asiobuf: their lists instead).
    std::uint32_t minimum;
    std::uint32_t maximum;
    std::uint32_t subCode;         // the CMD_SET sub-code that changes it; 0: none
    std::uint32_t volumeIndex;     // SET_VOLUME's index; 0 for all else
    std::uint32_t readBackSubCode; // the CMD_GET sub-code whose reply reports it; 0: none
    std::uint32_t readBackOffset;  // where in that reply
};

constexpr std::uint32_t anyValue = 0xFFFFFFFFu;

// Rate, usbbuf and asiobuf are written to the registry as soon as a command changes them; the rest
// when the device stops, in this order. min and max bound what the driver takes back at start.
// clang-format off
inline constexpr Setting settingTable[] = {
    // name                 kind                      default min             max             CMD_SET                   volume           read back in
    { "rate",               SettingKind::rate,        48000,  44100,          96000,          SET_RATE,                 0,               GET_STATUS,  status::rate },
    { "usbbuf",             SettingKind::usbbuf,      5,      minUsbbufIndex, maxUsbbufIndex, SET_USBBUF,               0,               GET_STATUS,  status::usbbuf },
    { "asiobuf",            SettingKind::asiobuf,     128,    32,             512,            SET_ASIOBUF,              0,               GET_STATUS,  status::asiobuf },
    { "hwPlay12Vol",        SettingKind::volume,      0,      0,              anyValue,       0,                        0,               0,           0 },
    { "play12vol",          SettingKind::volume,      100,    0,              100,            SET_VOLUME,               VOLUME_PLAY12,   GET_MIXER,   mixerSlotOffset (mixerPlay12Vol) },
    { "play34vol",          SettingKind::volume,      100,    0,              100,            SET_VOLUME,               VOLUME_PLAY34,   GET_MIXER,   mixerSlotOffset (mixerPlay34Vol) },
    { "rec12vol",           SettingKind::volume,      100,    0,              150,            SET_VOLUME,               VOLUME_REC12,    GET_MIXER,   mixerSlotOffset (mixerRec12Vol) },
    { "rec34vol",           SettingKind::volume,      100,    0,              150,            0,                        0,               0,           0 },
    { "playmainvol",        SettingKind::volume,      100,    0,              100,            SET_VOLUME,               VOLUME_PLAYMAIN, GET_MIXER,   mixerSlotOffset (mixerPlayMainVol) },
    { "recmainvol",         SettingKind::volume,      100,    0,              150,            SET_VOLUME,               VOLUME_RECMAIN,  GET_MIXER,   mixerSlotOffset (mixerRecMainVol) },
    { "switchMonitor",      SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_MONITOR,       0,               GET_MIXER,   mixerSlotOffset (mixerSwitchMonitor) },
    { "switchDodge",        SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_DODGE,         0,               GET_MIXER,   mixerSlotOffset (mixerSwitchDodge) },
    { "switchProcessMusic", SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_PROCESS_MUSIC, 0,               GET_MIXER,   mixerSlotOffset (mixerSwitchProcessMusic) },
    { "switchCloseMic",     SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_CLOSE_MIC,     0,               GET_MIXER,   mixerSlotOffset (mixerSwitchCloseMic) },
    { "switchCloseMusic",   SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_CLOSE_MUSIC,   0,               GET_MIXER,   mixerSlotOffset (mixerSwitchCloseMusic) },
    { "switchCloseLive",    SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_CLOSE_LIVE,    0,               GET_MIXER,   mixerSlotOffset (mixerSwitchCloseLive) },
    { "switchCloseInrec",   SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_CLOSE_INREC,   0,               GET_MIXER,   mixerSlotOffset (mixerSwitchCloseInrec) },
    { "switchMic6DB",       SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_MIC_6DB,       0,               GET_MIXER,   mixerSlotOffset (mixerSwitchMic6DB) },
    { "switchLrReverse",    SettingKind::switchValue, 0,      0,              anyValue,       SET_SWITCH_LR_REVERSE,    0,               GET_MIXER,   mixerSlotOffset (mixerSwitchLrReverse) },
};
// clang-format on

constexpr int settingCount = (int) (sizeof (settingTable) / sizeof (settingTable[0]));

//==============================================================================
// Lookups; all of them work at compile time.

// The row of a registry value, or -1.
constexpr int settingIndexOf (std::string_view name) noexcept
{
    for (int i = 0; i < settingCount; ++i)
        if (name == settingTable[i].name)
            return i;
    return -1;
}

// The GET_MIXER slot a setting is reported in, or -1.
constexpr int mixerSlotOf (const Setting& setting) noexcept
{
    return setting.readBackSubCode == GET_MIXER ? (int) (setting.readBackOffset / 4) : -1;
}

// The setting reported in each GET_MIXER slot.
constexpr std::array<int, mixerSlotCount> settingOfMixerSlot = []
{
    std::array<int, mixerSlotCount> rows{};
    for (auto& row : rows)
        row = -1;
    for (int i = 0; i < settingCount; ++i)
        if (const int slot = mixerSlotOf (settingTable[i]); slot >= 0 && slot < mixerSlotCount)
            rows[(std::size_t) slot] = i;
    return rows;
}();

constexpr std::array<const char*, mixerSlotCount> mixerSlotNames = []
{
    std::array<const char*, mixerSlotCount> names{};
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        names[(std::size_t) slot] = settingTable[settingOfMixerSlot[(std::size_t) slot]].name;
    return names;
}();

// The GET_MIXER slot a switch's sub-code changes, or -1 when the sub-code is no switch's.
constexpr int mixerSlotOfSwitch (std::uint32_t subCode) noexcept
{
    for (const auto& setting : settingTable)
        if (setting.kind == SettingKind::switchValue && setting.subCode == subCode)
            return mixerSlotOf (setting);
    return -1;
}

// The GET_MIXER slot of SET_VOLUME's index, or -1 for an index no volume has.
constexpr int mixerSlotOfVolume (std::uint32_t volumeIndex) noexcept
{
    for (const auto& setting : settingTable)
        if (setting.subCode == SET_VOLUME && volumeIndex != 0 && setting.volumeIndex == volumeIndex)
            return mixerSlotOf (setting);
    return -1;
}

//==============================================================================
// What holds the table together.
namespace detail
{
constexpr bool everyMixerSlotHasOneSetting()
{
    for (int slot = 0; slot < mixerSlotCount; ++slot)
    {
        int rows = 0;
        for (const auto& setting : settingTable)
            rows += mixerSlotOf (setting) == slot ? 1 : 0;
        if (rows != 1)
            return false;
    }
    return true;
}

constexpr bool everyChangeableSettingIsReadBack()
{
    for (const auto& setting : settingTable)
    {
        if (setting.subCode != 0 && setting.readBackSubCode == 0)
            return false;
        if (setting.readBackSubCode == GET_MIXER && setting.readBackOffset >= mixerReplyBytes)
            return false;
        if (setting.readBackSubCode == GET_STATUS && setting.readBackOffset >= status::bytes)
            return false;
    }
    return true;
}

constexpr bool subCodesAreTheirOwn()
{
    for (int i = 0; i < settingCount; ++i)
        for (int j = i + 1; j < settingCount; ++j)
            if (settingTable[i].subCode != 0 && settingTable[i].subCode == settingTable[j].subCode &&
                settingTable[i].volumeIndex == settingTable[j].volumeIndex)
                return false;
    return true;
}

constexpr bool volumesAreReadBackAtTheirIndex()
{
    for (const auto& setting : settingTable)
        if (setting.subCode == SET_VOLUME && setting.readBackOffset != 4 + 4 * setting.volumeIndex)
            return false;
    for (std::uint32_t k = 1; k <= volumeIndexCount; ++k)
        if (mixerSlotOfVolume (k) < 0)
            return false;
    return true;
}
} // namespace detail

static_assert (detail::everyMixerSlotHasOneSetting());
static_assert (detail::everyChangeableSettingIsReadBack());
static_assert (detail::subCodesAreTheirOwn());
static_assert (detail::volumesAreReadBackAtTheirIndex());
static_assert (mixerSlotOfVolume (0) < 0 && mixerSlotOfVolume (volumeIndexCount + 1) < 0);

} // namespace vel::channel
