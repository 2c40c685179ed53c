// Everything the driver keeps for one headset: the KS device's context.
#pragma once

#include "AudioLink.h"
#include "DriverSettings.h"
#include "MixerEngine.h"
#include "StreamPin.h"
#include "Streaming.h"
#include "UsbContext.h"

#include <ks.h>
#include <vel/channel/CommandRecords.h>
#include <vel/channel/PassthroughRecords.h>

namespace veldrv
{

struct UsbPassthrough;

struct DeviceState
{
    DriverSettings settings;

    // The rate the headset runs at; read and written only under the device mutex.
    ULONG currentRate;
    // Working settings, changed under the device mutex and read once per packet by the streaming
    // engine without it: 32-bit values, always through ReadULongNoFence and WriteULongNoFence.
    volatile ULONG usbbufIndex;
    // The switches and volumes, by their GET_MIXER slot (vel::channel::MixerSlot).
    volatile ULONG mixerValues[vel::channel::mixerSlotCount];

    bool unknownModel;       // neither of the two known models: full 48 kHz topology, hardware volume
    volatile ULONG release;  // never cleared once set; set under the device mutex, read by GET_STATUS

    // Whether the streamers may run: started by Plug and Play, not halted since, and powered (D0).
    // Written and read only under the KS device mutex, like every start and stop of the streamers.
    bool pnpStarted;
    bool poweredDown;

    PKSDEVICE ksDevice;
    UsbContext* usb;
    UsbPassthrough* passthrough;
    PKSFILTERFACTORY controlFactory;
    PKSFILTERFACTORY audioFactory;
    ULONG audioFactoryRate; // the rate the published audio filter was made for

    bool shutdownRegistered;

    // Streaming engine: the streamers (created at start) and the mixer engine (created at add), which
    // owns the mixer's buffers, its routing matrix and the running pins' slots.
    CaptureStreamer* capture;
    PlaybackStreamer* playback;
    MixerEngine* mixer;

    AudioLink link;
};

DeviceState* deviceStateOf (PKSDEVICE device);

// Under the device mutex: whether starting the streamers now is right.
inline bool canStream (const DeviceState* state)
{
    return state->pnpStarted && ! state->poweredDown;
}

} // namespace veldrv
