// The settings the driver keeps in its service key, one REG_DWORD each, and the rules that decide
// whether a stored value is used. Which values there are, their defaults and ranges are the
// channel's table of settings; an index here is a row of that table.
#pragma once

#include <ntddk.h>
#include <vel/channel/Settings.h>

namespace veldrv
{

using vel::channel::settingCount;

// The rows the driver reaches by name.
constexpr int settingRate = vel::channel::settingIndexOf ("rate");
constexpr int settingUsbbuf = vel::channel::settingIndexOf ("usbbuf");
constexpr int settingAsiobuf = vel::channel::settingIndexOf ("asiobuf");
constexpr int settingHwPlay12Vol = vel::channel::settingIndexOf ("hwPlay12Vol");
static_assert (settingRate >= 0 && settingUsbbuf >= 0 && settingAsiobuf >= 0 && settingHwPlay12Vol >= 0);

// Changed under the device mutex; GET_STATUS reads some without it, so every write of a value goes
// through WriteULongNoFence and that reading through ReadULongNoFence.
struct DriverSettings
{
    volatile ULONG values[settingCount];
};

// The registry path handed to driver entry; the key that holds the settings.
void rememberServiceKeyPath (PCUNICODE_STRING registryPath);

void resetToDefaults (DriverSettings& settings);
bool isAcceptedOnLoad (int index, ULONG value);
PCWSTR settingName (int index);

// Defaults stand for anything missing, unreadable or refused. The values change from the old to the
// stored ones in one pass, never through the defaults.
void loadSettings (DriverSettings& settings);
// Writes every value that is not written at once when it changes, in table order.
void saveSettings (const DriverSettings& settings);
// Writes one value at once (rate, usbbuf, asiobuf change as the user asks).
void writeSetting (int index, ULONG value);

} // namespace veldrv
