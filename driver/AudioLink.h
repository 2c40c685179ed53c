// The one audio link a client application may hold with the device: two FIFOs of 6-channel frames
// exchanged with the mixer, the client's event, and the link's identity and flags.
//
// The link lock guards attach, detach, the event pointer and its signalling; each FIFO has its own
// lock. The attached, started and start-pending flags are single bytes the mixer reads unlocked.
#pragma once

#include "ByteFifo.h"

namespace veldrv
{

struct AudioLink
{
    KSPIN_LOCK lock;
    volatile bool attached;
    volatile bool started;
    volatile bool startPending;
    volatile ULONG linkId;
    PKEVENT event; // referenced from the client's handle, or none

    ByteFifo playback; // written by the client, taken by the mixer; depth-limited by "usbbuf"
    ByteFifo capture;  // appended by the mixer, read by the client
    PUCHAR staging;    // copy area between the client's buffers and the FIFOs
    KEVENT stagingFree; // serialises use of the staging buffer (PASSIVE_LEVEL)

    ULONG rate;
    ULONG asiobuf;
    ULONG usbbufIndex;
};

bool initializeAudioLink (AudioLink& link);
void freeAudioLink (AudioLink& link);

// The link state GET_STATUS reports: none, attached, or attached and started.
ULONG linkStateOf (const AudioLink& link);

// Ends the link if there is one (or only the link with this id, when given): the client's event is
// signalled once and released.
void detachAudioLink (AudioLink& link, ULONG onlyLinkId = 0);

// The link operations device start and the rate and buffer commands use.
void setLinkRate (AudioLink& link, ULONG rate);
void setLinkAsiobuf (AudioLink& link, ULONG frames);
void setLinkUsbbufIndex (AudioLink& link, ULONG index);

// The playback FIFO's depth limit in bytes for a rate and "usbbuf" index (0 for an unknown index).
ULONG playbackDepthLimit (ULONG rate, ULONG usbbufIndex);

// For the mixer, at DISPATCH_LEVEL: hands over the link capture block and wakes the client.
void deliverCaptureBlock (AudioLink& link, const void* block, ULONG bytes);

// One IOCTL_AUDIO_CHANNEL request (PASSIVE_LEVEL, requesting thread). May return STATUS_PENDING
// (the guard request), in which case the IRP is the link's until it is cancelled.
NTSTATUS handleAudioChannel (AudioLink& link, PIRP irp);

} // namespace veldrv
