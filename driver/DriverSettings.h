// The settings the driver keeps in its service key, one REG_DWORD each, and the rules that decide
// whether a stored value is used.
#pragma once

#include <ntddk.h>

namespace veldrv
{

enum SettingIndex : int
{
    settingRate,
    settingUsbbuf,
    settingAsiobuf,
    settingPlay12Vol,
    settingPlay34Vol,
    settingRec12Vol,
    settingRec34Vol,
    settingPlayMainVol,
    settingRecMainVol,
    settingSwitchMonitor,
    settingSwitchDodge,
    settingSwitchProcessMusic,
    settingSwitchCloseMic,
    settingSwitchCloseMusic,
    settingSwitchCloseLive,
    settingSwitchCloseInrec,
    settingSwitchMic6DB,
    settingSwitchLrReverse,
    settingHwPlay12Vol,
    settingCount
};

struct DriverSettings
{
    ULONG values[settingCount];
};

// The registry path handed to driver entry; the key that holds the settings.
void rememberServiceKeyPath (PCUNICODE_STRING registryPath);

void resetToDefaults (DriverSettings& settings);
bool isAcceptedOnLoad (int index, ULONG value);
PCWSTR settingName (int index);

// Defaults stand for anything missing, unreadable or refused.
void loadSettings (DriverSettings& settings);
// Writes "hwPlay12Vol", then the volumes and switches.
void saveSettings (const DriverSettings& settings);
// Writes one value at once (rate, usbbuf, asiobuf change as the user asks).
void writeSetting (int index, ULONG value);

bool isSupportedRate (ULONG rate);
bool isSupportedAsioBuffer (ULONG frames);

} // namespace veldrv
