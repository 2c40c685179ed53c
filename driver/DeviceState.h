// Everything the driver keeps for one headset: the KS device's context.
#pragma once

#include "AudioLink.h"
#include "DriverSettings.h"
#include "Mixer.h"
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

    // Working settings: plain 32-bit values written by one thread, read once per packet.
    volatile ULONG currentRate;
    volatile ULONG usbbufIndex;
    // The switches and volumes, by their GET_MIXER slot (vel::channel::MixerSlot).
    volatile ULONG mixerValues[vel::channel::mixerSlotCount];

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
    LONG routingMatrix[vel::channel::routingMatrixEntries];
};

DeviceState* deviceStateOf (PKSDEVICE device);

} // namespace veldrv
