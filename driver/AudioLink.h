// The one audio link a client application may hold with the device. Its identity and flags live
// here; the data exchange with the mixer joins them when the streaming engine runs.
#pragma once

#include <ntddk.h>

namespace veldrv
{

struct AudioLink
{
    KSPIN_LOCK lock;
    volatile bool attached;
    volatile bool started;
    volatile bool startPending;
    ULONG linkId;
    PKEVENT event; // referenced from the client's handle, or none
    ULONG rate;
    ULONG asiobuf;
    ULONG usbbufIndex;
};

void initializeAudioLink (AudioLink& link);

// 0 none, 1 attached, 2 attached and started.
ULONG linkStateOf (const AudioLink& link);

// Ends the link if there is one: the client's event is signalled once and released.
void detachAudioLink (AudioLink& link);

// The link operations device start and the rate and buffer commands use.
void setLinkRate (AudioLink& link, ULONG rate);
void setLinkAsiobuf (AudioLink& link, ULONG frames);
void setLinkUsbbufIndex (AudioLink& link, ULONG index);

// The playback FIFO's depth limit in bytes for a rate and "usbbuf" index (0 for an unknown index).
ULONG playbackDepthLimit (ULONG rate, ULONG usbbufIndex);

} // namespace veldrv
