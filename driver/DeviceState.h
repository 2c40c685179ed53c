// Everything the driver keeps for one headset: the KS device's context.
#pragma once

#include "AudioLink.h"
#include "DriverSettings.h"
#include "Mixer.h"
#include "StreamPin.h"
#include "Streaming.h"
#include "UsbContext.h"

#include <ks.h>
#include <vel/channel/CommandRecords.h>
#include <vel/channel/PassthroughRecords.h>

namespace veldrv
{

struct UsbPassthrough;

// Running pins one slot remembers: a second filter instance, or the old and the new filter across a
// rate change, may each have a pin of the same id running for a while.
constexpr int runningPinsPerSlot = 4;

struct DeviceState
{
    DriverSettings settings;

    // Working settings: plain 32-bit values written by one thread, read once per packet.
    volatile ULONG currentRate;
    volatile ULONG usbbufIndex;
    // The switches and volumes, by their GET_MIXER slot (vel::channel::MixerSlot).
    volatile ULONG mixerValues[vel::channel::mixerSlotCount];

    bool modelFlag;          // true unless one of the two known models
    volatile ULONG release;  // never cleared once set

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

    // Running stream pins by slot (see pinSlotFor); the mixer uses a pin only under its slot lock.
    // The slot serves the newest running pin; when it stops, the one that ran before it takes over.
    PKSPIN pinSlots[pinSlotCount];
    KSPIN_LOCK pinSlotLocks[pinSlotCount];
    PKSPIN runningPins[pinSlotCount][runningPinsPerSlot]; // oldest first, under the slot's lock
    bool shutdownRegistered;

    // Streaming engine (created at start) and the mixer's buffers (allocated at add).
    CaptureStreamer* capture;
    PlaybackStreamer* playback;
    ByteFifo playbackStreams[3];
    ByteFifo captureStreams[3];
    PUCHAR mixing[mixingBufferCount];

    AudioLink link;
    LONG routingMatrix[vel::channel::routingMatrixEntries];
};

DeviceState* deviceStateOf (PKSDEVICE device);

// Under the device mutex: whether starting the streamers now is right.
inline bool canStream (const DeviceState* state)
{
    return state->pnpStarted && ! state->poweredDown;
}

} // namespace veldrv
