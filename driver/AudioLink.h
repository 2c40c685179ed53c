// The one audio link a client application may hold with the device: two FIFOs of 6-channel frames
// exchanged with the mixer, the client's event, and the link's identity and flags.
//
// The link lock guards attach, detach, the event pointer and its signalling, and the rate and
// buffer size an attach reports; each FIFO has its own lock. The flags, the run count and the link
// id are read without the lock (by the mixer, by GET_STATUS, by each request's id check), so every
// access to them goes through the volatile accessors (ReadBooleanNoFence, WriteULongNoFence, ...).
#pragma once

#include "ByteFifo.h"
#include "LogLimiter.h"

namespace veldrv
{

// How the link's playback keeps pace with the packets; the mixer's alone (one packet at a time).
// A stopping run's report reads the run, whether it plays and its short packets from the request's
// thread, so those three go through the volatile accessors.
struct LinkPace
{
    volatile ULONG run;       // the link run (AUDIO_START) this pace belongs to
    volatile BOOLEAN playing; // a block has been taken in this run
    ULONG owed;         // bytes of packets that went by silent since playing began, not yet made good
    ULONG missedTurn;   // of those, bytes whose packet came while the client had not read its capture
    ULONG windowTaken;  // bytes of packets in the current window
    ULONG windowLeast;  // the least and the most fill a packet of this window left behind
    ULONG windowMost;
    bool windowHadShortage;
    bool lockstep;      // the last whole window: one answer per packet, each just in time
    ULONG sinceShortage; // bytes of packets since the last one that went by silent (saturating)
    ULONG calmBytes;     // how long that must be before a block is dropped; doubles when a shortage
                         // soon follows a drop
    ULONG sinceDrop;     // bytes of packets since the last drop (saturating)
    volatile ULONG shortPackets; // statistics of the run, for the log
    ULONG droppedBytes;
    LogLimiter log;
};

struct AudioLink
{
    KSPIN_LOCK lock;
    volatile BOOLEAN attached;
    volatile BOOLEAN started;
    volatile BOOLEAN startPending;
    volatile ULONG runs; // counts AUDIO_START and the first read after it, which both empty the FIFOs
    volatile BOOLEAN answerDue; // the client has read capture in this run, so each packet expects an answer
    volatile ULONG linkId;
    PKEVENT event; // referenced from the client's handle, or none

    ByteFifo playback; // written by the client, taken by the mixer; depth-limited by "usbbuf"
    ByteFifo capture;  // appended by the mixer, read by the client
    PUCHAR staging;    // copy area between the client's buffers and the FIFOs
    KEVENT stagingFree; // serialises use of the staging buffer (PASSIVE_LEVEL)

    // Changed under the device mutex; the rate and the buffer size also under the link lock, which
    // an attach reads them under. The mixer reads the rate and the index without either.
    volatile ULONG rate;
    ULONG asiobuf;
    volatile ULONG usbbufIndex;

    LinkPace pace;
};

bool initializeAudioLink (AudioLink& link);
void freeAudioLink (AudioLink& link);

// The link state GET_STATUS reports: none, attached, or attached and started.
ULONG linkStateOf (const AudioLink& link);
// For the mixer, once per packet: whether a client is attached and has started the link.
bool linkIsRunning (const AudioLink& link);

// Ends the link if there is one (or only the link with this id, when given): the client's event is
// signalled once and released.
void detachAudioLink (AudioLink& link, ULONG onlyLinkId = 0);

// The link operations device start and the rate and buffer commands use.
void setLinkRate (AudioLink& link, ULONG rate);
void setLinkAsiobuf (AudioLink& link, ULONG frames);
void setLinkUsbbufIndex (AudioLink& link, ULONG index);

// The playback FIFO's depth limit in bytes for a rate and "usbbuf" index (0 for an unknown index).
ULONG playbackDepthLimit (ULONG rate, ULONG usbbufIndex);

// For the mixer, at DISPATCH_LEVEL: the client's block for this packet into `block` (false, and
// `block` untouched, when there is none), keeping the playback no more than one packet behind the
// capture it answers.
bool takePlaybackBlock (AudioLink& link, void* block, ULONG bytes);

// For the mixer, at DISPATCH_LEVEL: hands over the link capture block and wakes the client.
void deliverCaptureBlock (AudioLink& link, const void* block, ULONG bytes);

// One IOCTL_AUDIO_CHANNEL request (PASSIVE_LEVEL, requesting thread). May return STATUS_PENDING
// (the guard request), in which case the IRP is the link's until it is cancelled.
NTSTATUS handleAudioChannel (AudioLink& link, PIRP irp);

} // namespace veldrv
