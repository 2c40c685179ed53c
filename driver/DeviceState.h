// Everything the driver keeps for one headset: the KS device's context.
#pragma once

#include "AudioLink.h"
#include "DriverSettings.h"
#include "Mixer.h"
#include "Streaming.h"
#include "UsbContext.h"

#include <ks.h>

namespace veldrv
{

struct UsbPassthrough;

constexpr int volumeCount = 5;  // indices 1..5 of SET_VOLUME
constexpr int switchCount = 9;
constexpr ULONG routingMatrixEntries = 324;

enum SwitchIndex : int
{
    switchMonitor,
    switchDodge,
    switchProcessMusic,
    switchCloseMic,
    switchCloseMusic,
    switchCloseLive,
    switchCloseInrec,
    switchMic6DB,
    switchLrReverse,
};

// The setting each SET_VOLUME index (1..5) and each switch stands for.
constexpr SettingIndex volumeSetting[volumeCount + 1] = { settingCount, settingPlay12Vol, settingPlay34Vol,
                                                          settingPlayMainVol, settingRecMainVol, settingRec12Vol };
constexpr SettingIndex switchSetting[switchCount] = {
    settingSwitchMonitor,    settingSwitchDodge,      settingSwitchProcessMusic,
    settingSwitchCloseMic,   settingSwitchCloseMusic, settingSwitchCloseLive,
    settingSwitchCloseInrec, settingSwitchMic6DB,     settingSwitchLrReverse,
};

struct DeviceState
{
    DriverSettings settings;

    // Working settings: plain 32-bit values written by one thread, read once per packet.
    volatile ULONG currentRate;
    volatile ULONG usbbufIndex;
    volatile ULONG volumes[volumeCount + 1]; // [0] unused
    volatile ULONG switches[switchCount];

    bool modelFlag;          // true unless one of the two known models
    volatile ULONG release;  // never cleared once set

    PKSDEVICE ksDevice;
    UsbContext* usb;
    UsbPassthrough* passthrough;
    PKSFILTERFACTORY controlFactory;
    PKSFILTERFACTORY audioFactory;

    // Running stream pins by slot (see pinSlotFor); the mixer uses a pin only under its slot lock.
    PKSPIN pinSlots[6];
    KSPIN_LOCK pinSlotLocks[6];
    bool shutdownRegistered;

    // Streaming engine (created at start) and the mixer's buffers (allocated at add).
    CaptureStreamer* capture;
    PlaybackStreamer* playback;
    ByteFifo playbackStreams[3];
    ByteFifo captureStreams[3];
    PUCHAR mixing[mixingBufferCount];

    AudioLink link;
    LONG routingMatrix[routingMatrixEntries];
};

DeviceState* deviceStateOf (PKSDEVICE device);

} // namespace veldrv
