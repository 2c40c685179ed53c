#include "SettingsModel.h"

#include <Hive.h>
#include <vel/KernelHost.h>

#include <algorithm>

namespace vel::drivertest
{
using namespace vel::channel;

SettingsModel::SettingsModel (DriverMachine& driver)
{
    const auto mixerReply = driver.getMixer().output;
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        mixer[(std::size_t) slot] = u32At (mixerReply, 4 * (std::uint32_t) slot);
    const auto statusReply = driver.getStatus().output;
    rate = u32At (statusReply, status::rate);
    usbbuf = u32At (statusReply, status::usbbuf);
    asiobuf = u32At (statusReply, status::asiobuf);
}

int SettingsModel::slotOfSwitch (std::uint32_t subCode)
{
    switch (subCode)
    {
        case SET_SWITCH_MONITOR:
            return 0;
        case SET_SWITCH_DODGE:
            return 1;
        case SET_SWITCH_PROCESS_MUSIC:
            return 7;
        case SET_SWITCH_CLOSE_MIC:
            return 8;
        case SET_SWITCH_CLOSE_MUSIC:
            return 9;
        case SET_SWITCH_CLOSE_LIVE:
            return 10;
        case SET_SWITCH_CLOSE_INREC:
            return 11;
        case SET_SWITCH_MIC_6DB:
            return 12;
        case SET_SWITCH_LR_REVERSE:
            return 13;
        default:
            return -1;
    }
}

int SettingsModel::slotOfVolume (std::uint32_t index)
{
    return index >= 1 && index <= 5 ? 1 + (int) index : -1;
}

bool SettingsModel::volumeTaken (std::uint32_t index, std::uint32_t level)
{
    if (slotOfVolume (index) < 0)
        return false;
    const bool playback = index == VOLUME_PLAY12 || index == VOLUME_PLAY34 || index == VOLUME_PLAYMAIN;
    return level <= (playback ? 100u : 150u);
}

void SettingsModel::apply (std::uint32_t subCode, const std::array<std::uint32_t, 4>& arguments)
{
    const auto value = arguments[0];
    if (const auto slot = slotOfSwitch (subCode); slot >= 0)
        mixer[(std::size_t) slot] = value;
    else if (subCode == SET_VOLUME && volumeTaken (value, arguments[1]))
        mixer[(std::size_t) slotOfVolume (value)] = arguments[1];
    else if (subCode == SET_RATE && (value == 44100 || value == 48000 || value == 96000))
        rate = value;
    else if (subCode == SET_USBBUF && value >= 1 && value <= 8)
        usbbuf = value;
    else if (subCode == SET_ASIOBUF && (value == 32 || value == 64 || value == 128 || value == 256 || value == 512))
        asiobuf = value;
}

namespace
{
void compare (std::string& out, const std::string& name, std::uint32_t expected, std::uint32_t actual)
{
    if (expected != actual)
        out += name + " is " + std::to_string (actual) + ", the last accepted request set " +
               std::to_string (expected) + "; ";
}
} // namespace

std::string SettingsModel::differences (DriverMachine& driver, bool withRate) const
{
    std::string out;
    const auto mixerReply = driver.getMixer().output;
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        compare (out, mixerSlotNames[slot], mixer[(std::size_t) slot], u32At (mixerReply, 4 * (std::uint32_t) slot));
    const auto statusReply = driver.getStatus().output;
    if (withRate)
        compare (out, "rate", rate, u32At (statusReply, status::rate));
    compare (out, "usbbuf", usbbuf, u32At (statusReply, status::usbbuf));
    compare (out, "asiobuf", asiobuf, u32At (statusReply, status::asiobuf));
    return out;
}

std::string SettingsModel::storedDifferences (bool withRate) const
{
    std::string out;
    auto* hive = kernel::registryHive();
    if (hive == nullptr)
        return "no registry";
    // A value never written reads as its default on the next start.
    auto stored = [&] (const std::string& name, std::uint32_t missing) -> std::uint32_t
    {
        const std::wstring wide (name.begin(), name.end());
        const auto value = hive->getValue (serviceKey, wide);
        return value ? value->asDword().value_or (0xFFFFFFFFu) : missing;
    };
    for (int slot = 0; slot < mixerSlotCount; ++slot)
    {
        const bool volume = slot >= 2 && slot <= 6;
        compare (out, std::string ("stored ") + mixerSlotNames[slot], mixer[(std::size_t) slot],
                 stored (mixerSlotNames[slot], volume ? 100u : 0u));
    }
    if (withRate)
        compare (out, "stored rate", rate, stored ("rate", 48000));
    compare (out, "stored usbbuf", usbbuf, stored ("usbbuf", 5));
    compare (out, "stored asiobuf", asiobuf, stored ("asiobuf", 128));
    return out;
}

} // namespace vel::drivertest
