// The link's requests come from the client's user buffers (METHOD_NEITHER): each length is checked
// before a field is read, each field is read once, and data passes through the staging buffer so
// that no user memory is touched while a FIFO's spin lock is held.
#include "AudioLink.h"
#include "PoolTags.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
using namespace vel::channel;

namespace
{
void lockStaging (AudioLink& link) { KeWaitForSingleObject (&link.stagingFree, Executive, KernelMode, FALSE, nullptr); }
void unlockStaging (AudioLink& link) { KeSetEvent (&link.stagingFree, IO_NO_INCREMENT, FALSE); }

bool linkIdMatches (AudioLink& link, ULONG linkId) { return linkId != 0 && linkId == ReadULongNoFence (&link.linkId); }

// The packets of a run that went by silent after the client's first block are gaps in what Windows
// records: the one number that says whether the client kept up, so a stopping run tells the
// debugger, however few there were. (The mixer owns the pace; a count read a packet early is fine.)
void reportRun (AudioLink& link)
{
    const auto& pace = link.pace;
    if (ReadBooleanNoFence (&link.started) && ReadULongNoFence (&pace.run) == ReadULongNoFence (&link.runs)
        && ReadBooleanNoFence (&pace.playing))
        DbgPrint ("veldrv: audio link stopped; packets without the application's block after its first: %lu\n",
                  (unsigned long) ReadULongNoFence (&pace.shortPackets));
}

NTSTATUS attach (AudioLink& link, PIRP irp, const UCHAR* input, ULONG inputLength, UCHAR* output, ULONG outputLength)
{
    if (inputLength < attachRequest::bytes || outputLength < attachReply::bytes || output == nullptr)
        return STATUS_UNSUCCESSFUL;
    const auto handle = (HANDLE) (ULONG_PTR) readU64 (input, attachRequest::eventHandle);

    // The link is claimed under the lock, so two clients attaching at once cannot both win; the
    // rate and buffer size it reports are taken in the same step, so a change of either after it
    // ends this link rather than leaving the client with the old one.
    ULONG linkId = 0;
    ULONG rate = 0;
    ULONG asiobuf = 0;
    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    if (! ReadBooleanNoFence (&link.attached))
    {
        linkId = (ULONG) KeQueryPerformanceCounter (nullptr).QuadPart;
        if (linkId == 0)
            linkId = 1;
        WriteULongNoFence (&link.linkId, linkId);
        WriteBooleanNoFence (&link.attached, TRUE);
        WriteBooleanNoFence (&link.started, FALSE);
        rate = ReadULongNoFence (&link.rate);
        asiobuf = link.asiobuf;
    }
    KeReleaseSpinLock (&link.lock, irql);
    if (linkId == 0)
        return STATUS_UNSUCCESSFUL;

    writeAttachReply (output, { linkId, rate, linkBitsPerSample, linkChannels, asiobuf });

    // A handle that does not lead to an event leaves the link without one; the client then never
    // wakes on data, which is its own affair.
    PVOID event = nullptr;
    if (handle != nullptr
        && ! NT_SUCCESS (ObReferenceObjectByHandle (handle, EVENT_MODIFY_STATE, *ExEventObjectType, irp->RequestorMode, &event, nullptr)))
        event = nullptr;

    if (event != nullptr)
    {
        KeAcquireSpinLock (&link.lock, &irql);
        const bool stillOurs = ReadBooleanNoFence (&link.attached) && ReadULongNoFence (&link.linkId) == linkId
                               && link.event == nullptr;
        if (stillOurs)
            link.event = static_cast<PKEVENT> (event);
        KeReleaseSpinLock (&link.lock, irql);
        if (! stillOurs)
            ObDereferenceObject (event);
    }
    return STATUS_SUCCESS;
}

NTSTATUS readCapture (AudioLink& link, UCHAR* output, ULONG outputLength)
{
    if (outputLength < readReply::block + maxCaptureBlockBytes || output == nullptr)
        return STATUS_UNSUCCESSFUL;

    if (ReadBooleanNoFence (&link.startPending))
    {
        WriteBooleanNoFence (&link.startPending, FALSE);
        clearFifo (link.playback);
        clearFifo (link.capture);
        WriteBooleanNoFence (&link.answerDue, FALSE);
        WriteULongNoFence (&link.runs, ReadULongNoFence (&link.runs) + 1);
    }

    auto bytes = fifoFill (link.capture);
    if (bytes > maxCaptureBlockBytes)
        bytes = maxCaptureBlockBytes;
    bytes -= bytes % linkFrameBytes;

    writeU32 (output, readReply::length, 0);
    if (bytes > 0)
    {
        lockStaging (link);
        if (takeFromFifo (link.capture, link.staging, bytes))
        {
            RtlCopyMemory (output + readReply::block, link.staging, bytes);
            writeU32 (output, readReply::length, bytes);
            WriteBooleanNoFence (&link.answerDue, TRUE);
        }
        unlockStaging (link);
    }
    return STATUS_SUCCESS;
}

NTSTATUS writePlayback (AudioLink& link, const UCHAR* input, ULONG inputLength)
{
    if (inputLength < writeRequest::block)
        return STATUS_UNSUCCESSFUL;
    const auto length = (LONG) readU32 (input, writeRequest::length);
    // A partial frame would shift every later frame's channels for the rest of the link.
    if (length < 0 || (ULONG) length > maxPlaybackBlockBytes || (ULONG) length % linkFrameBytes != 0
        || inputLength < writeRequest::block + (ULONG) length)
        return STATUS_UNSUCCESSFUL;

    if (length > 0)
    {
        lockStaging (link);
        RtlCopyMemory (link.staging, input + writeRequest::block, (ULONG) length);
        appendToFifo (link.playback, link.staging, (ULONG) length); // refused whole when it does not fit
        unlockStaging (link);
    }
    return STATUS_SUCCESS;
}

void guardCancelled (PDEVICE_OBJECT, PIRP irp);

NTSTATUS guard (AudioLink& link, PIRP irp, ULONG linkId)
{
    // The guard remembers its link, so a late cancellation cannot end a newer client's link.
    irp->Tail.Overlay.DriverContext[0] = &link;
    irp->Tail.Overlay.DriverContext[1] = (PVOID) (ULONG_PTR) linkId;
    IoMarkIrpPending (irp);
    IoSetCancelRoutine (irp, guardCancelled);
    if (ReadBooleanNoFence (&irp->Cancel) && IoSetCancelRoutine (irp, nullptr) != nullptr)
    {
        KIRQL irql;
        IoAcquireCancelSpinLock (&irql);
        irp->CancelIrql = irql;
        guardCancelled (nullptr, irp);
    }
    return STATUS_PENDING;
}

void guardCancelled (PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock (irp->CancelIrql);
    auto* link = static_cast<AudioLink*> (irp->Tail.Overlay.DriverContext[0]);
    detachAudioLink (*link, (ULONG) (ULONG_PTR) irp->Tail.Overlay.DriverContext[1]);
    irp->IoStatus.Status = STATUS_CANCELLED;
    irp->IoStatus.Information = 0;
    IoCompleteRequest (irp, IO_SOUND_INCREMENT);
}
} // namespace

bool initializeAudioLink (AudioLink& link)
{
    PAGED_CODE();
    KeInitializeSpinLock (&link.lock);
    KeInitializeEvent (&link.stagingFree, SynchronizationEvent, TRUE);
    WriteBooleanNoFence (&link.attached, FALSE);
    WriteBooleanNoFence (&link.started, FALSE);
    WriteBooleanNoFence (&link.startPending, FALSE);
    WriteULongNoFence (&link.linkId, 0);
    link.event = nullptr;
    WriteULongNoFence (&link.rate, 44100);
    link.asiobuf = 32;
    WriteULongNoFence (&link.usbbufIndex, 4);
    WriteULongNoFence (&link.runs, 0);
    WriteBooleanNoFence (&link.answerDue, FALSE);
    RtlZeroMemory (&link.pace, sizeof (link.pace));
    initializeLogLimiter (link.pace.log);

    bool ok = initializeFifo (link.playback, linkFifoCapacity, bufferPoolTag);
    ok = initializeFifo (link.capture, linkFifoCapacity, bufferPoolTag) && ok;
    link.staging = static_cast<PUCHAR> (allocateZeroed (audioDataRecordSize, bufferPoolTag));
    setFifoDepthLimit (link.playback, playbackDepthLimit (ReadULongNoFence (&link.rate), ReadULongNoFence (&link.usbbufIndex)));
    return ok && link.staging != nullptr;
}

void freeAudioLink (AudioLink& link)
{
    PAGED_CODE();
    detachAudioLink (link);
    freeFifo (link.playback, bufferPoolTag);
    freeFifo (link.capture, bufferPoolTag);
    if (link.staging != nullptr)
        ExFreePoolWithTag (link.staging, bufferPoolTag);
    link.staging = nullptr;
}

ULONG linkStateOf (const AudioLink& link)
{
    if (! ReadBooleanNoFence (&link.attached))
        return linkNone;
    return ReadBooleanNoFence (&link.started) ? linkStarted : linkAttached;
}

bool linkIsRunning (const AudioLink& link)
{
    return ReadBooleanNoFence (&link.attached) && ReadBooleanNoFence (&link.started);
}

void detachAudioLink (AudioLink& link, ULONG onlyLinkId)
{
    PKEVENT released = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    if (ReadBooleanNoFence (&link.attached) && (onlyLinkId == 0 || onlyLinkId == ReadULongNoFence (&link.linkId)))
    {
        reportRun (link);
        WriteBooleanNoFence (&link.attached, FALSE);
        WriteBooleanNoFence (&link.started, FALSE);
        WriteULongNoFence (&link.linkId, 0);
        if (link.event != nullptr)
        {
            // Wakes a client waiting for data so that it finds the link gone.
            KeSetEvent (link.event, IO_SOUND_INCREMENT, FALSE);
            released = link.event;
            link.event = nullptr;
        }
    }
    KeReleaseSpinLock (&link.lock, irql);

    if (released != nullptr)
        ObDereferenceObject (released);
}

void setLinkRate (AudioLink& link, ULONG rate)
{
    if (ReadULongNoFence (&link.rate) == rate)
        return;
    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    WriteULongNoFence (&link.rate, rate);
    KeReleaseSpinLock (&link.lock, irql);
    setFifoDepthLimit (link.playback, playbackDepthLimit (rate, ReadULongNoFence (&link.usbbufIndex)));
    detachAudioLink (link);
}

void setLinkAsiobuf (AudioLink& link, ULONG frames)
{
    if (link.asiobuf == frames)
        return;
    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    link.asiobuf = frames;
    KeReleaseSpinLock (&link.lock, irql);
    detachAudioLink (link);
}

void setLinkUsbbufIndex (AudioLink& link, ULONG index)
{
    WriteULongNoFence (&link.usbbufIndex, index);
    setFifoDepthLimit (link.playback, playbackDepthLimit (ReadULongNoFence (&link.rate), index));
}

ULONG playbackDepthLimit (ULONG rate, ULONG usbbufIndex)
{
    // Milliseconds of 6-channel audio by index; the driver's own choice, not part of the channel.
    constexpr ULONG millisecondsByIndex[maxUsbbufIndex + 1] = { 0, 8, 10, 14, 18, 22, 26, 30, 34 };
    if (! isUsbbufIndex (usbbufIndex))
        return 0;
    return (ULONG) (((ULONGLONG) rate * linkChannels * millisecondsByIndex[usbbufIndex]) / 1000);
}

//==============================================================================
// The playback's pace (mixer only: DISPATCH_LEVEL, one packet at a time)
//
// The client answers each capture block with a playback block, which the next packet takes. The
// FIFO is filled and emptied on the microphone's clock, so a backlog never drains by itself: a block
// that arrived after its packet had gone by silent would, left queued, hold every later block back
// by one packet for the rest of the run (one late answer at the start is enough). A block whose
// packet went by is therefore dropped, as a position-driven buffer would have passed over it:
// - at once, when the client had missed its turn (its capture was still unread when the packet
//   came) after a whole window in which it answered exactly one packet per turn, just in time: the
//   newest of the answers that then come together is all the next packets need;
// - otherwise once a whole window has shown that every packet found a block more than it took.
// A client whose periods do not match the packets needs some slack in the FIFO, which a window
// shows, so it keeps it. No more is dropped than went by silent, so a client that keeps blocks
// queued on purpose keeps them. And nothing is dropped until the packets have gone calm: a client
// that is late again and again (a loaded machine) keeps the block as slack, which absorbs its next
// late answer instead of letting a packet go by silent; the calm wanted doubles whenever a shortage
// soon follows a drop, so such a client is not made to fall short over and over.
namespace
{
constexpr ULONG paceWindowMs = 200;
constexpr ULONG firstCalmMs = 200;
constexpr ULONG longestCalmMs = 6400;
constexpr ULONG noFillSeen = 0xFFFFFFFF;

void restartPace (LinkPace& pace, ULONG run)
{
    WriteULongNoFence (&pace.run, run);
    WriteBooleanNoFence (&pace.playing, FALSE);
    pace.owed = pace.missedTurn = 0;
    pace.windowTaken = 0;
    pace.windowLeast = noFillSeen;
    pace.windowMost = 0;
    pace.windowHadShortage = false;
    pace.lockstep = false;
    pace.sinceShortage = 0;
    pace.calmBytes = 0; // set from the rate at the first packet
    pace.sinceDrop = noFillSeen;
    WriteULongNoFence (&pace.shortPackets, 0);
    pace.droppedBytes = 0;
}

ULONG wholeFrames (ULONG bytes)
{
    return bytes - bytes % linkFrameBytes;
}

void dropLate (AudioLink& link, ULONG bytes)
{
    auto& pace = link.pace;
    bytes = wholeFrames (bytes < pace.owed ? bytes : pace.owed);
    if (bytes == 0 || ! discardFromFifo (link.playback, bytes))
        return;
    pace.owed -= bytes;
    pace.sinceDrop = 0;
    pace.missedTurn = pace.missedTurn > bytes ? pace.missedTurn - bytes : 0;
    pace.droppedBytes += bytes;

    ULONG suppressed = 0;
    if (mayLog (pace.log, suppressed))
        DbgPrint ("veldrv: the link's client was late: %lu packets of this run went by without its block, %lu bytes "
                  "that came after their packet dropped; %lu more not shown\n",
                  (unsigned long) ReadULongNoFence (&pace.shortPackets), (unsigned long) pace.droppedBytes,
                  (unsigned long) suppressed);
}

ULONG addCapped (ULONG value, ULONG more, ULONG cap)
{
    return value >= cap || more >= cap - value ? cap : value + more;
}
} // namespace

bool takePlaybackBlock (AudioLink& link, void* block, ULONG bytes)
{
    auto& pace = link.pace;
    const auto run = ReadULongNoFence (&link.runs);
    if (ReadULongNoFence (&pace.run) != run)
        restartPace (pace, run);
    const auto rate = ReadULongNoFence (&link.rate);
    const auto audioBytes = [rate] (ULONG ms) { return (ULONG) ((ULONGLONG) rate * linkFrameBytes * ms / 1000); };
    if (pace.calmBytes == 0)
        pace.calmBytes = audioBytes (firstCalmMs);
    const bool calm = pace.sinceShortage >= pace.calmBytes;

    // The answers to the missed turn arrive together with the next one. A client that answered
    // exactly one packet per turn until then needs only the newest of them.
    if (pace.missedTurn > 0 && pace.lockstep)
    {
        const auto fill = fifoFill (link.playback);
        if (fill >= bytes)
        {
            dropLate (link, pace.missedTurn < fill - bytes ? pace.missedTurn : fill - bytes);
            pace.missedTurn = 0;
        }
    }

    const bool took = takeFromFifo (link.playback, block, bytes);
    if (took)
    {
        WriteBooleanNoFence (&pace.playing, TRUE);
    }
    else if (ReadBooleanNoFence (&pace.playing) || ReadBooleanNoFence (&link.answerDue))
    {
        const auto depth = playbackDepthLimit (rate, ReadULongNoFence (&link.usbbufIndex));
        if (ReadBooleanNoFence (&pace.playing)) // what the run reports: silent packets after the first block
            WriteULongNoFence (&pace.shortPackets, ReadULongNoFence (&pace.shortPackets) + 1);
        pace.owed = addCapped (pace.owed, bytes, depth);
        // Only a shortage after a calm stretch is dropped at once; otherwise the late block stays.
        if (calm && fifoFill (link.capture) > 0)
            pace.missedTurn = addCapped (pace.missedTurn, bytes, depth);
        if (pace.sinceDrop < pace.calmBytes)
            pace.calmBytes = pace.calmBytes < audioBytes (longestCalmMs) / 2 ? 2 * pace.calmBytes : audioBytes (longestCalmMs);
        pace.sinceShortage = 0;
        pace.windowHadShortage = true;
    }
    pace.sinceShortage = addCapped (pace.sinceShortage, bytes, noFillSeen);
    pace.sinceDrop = addCapped (pace.sinceDrop, bytes, noFillSeen);

    const auto left = took ? fifoFill (link.playback) : 0;
    if (left < pace.windowLeast)
        pace.windowLeast = left;
    if (left > pace.windowMost)
        pace.windowMost = left;
    pace.windowTaken += bytes;
    if (pace.windowTaken >= audioBytes (paceWindowMs))
    {
        // Every packet of the window found a whole block more than it took: that block only delays.
        if (pace.owed > 0 && bytes > 0 && pace.windowLeast >= bytes && pace.sinceShortage >= pace.calmBytes)
            dropLate (link, pace.windowLeast / bytes * bytes);
        pace.lockstep = pace.windowMost == 0 && ! pace.windowHadShortage;
        pace.windowTaken = 0;
        pace.windowLeast = noFillSeen;
        pace.windowMost = 0;
        pace.windowHadShortage = false;
    }
    return took;
}

void deliverCaptureBlock (AudioLink& link, const void* block, ULONG bytes)
{
    appendToFifo (link.capture, block, bytes);

    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    if (link.event != nullptr)
        KeSetEvent (link.event, IO_SOUND_INCREMENT, FALSE);
    KeReleaseSpinLock (&link.lock, irql);
}

NTSTATUS handleAudioChannel (AudioLink& link, PIRP irp)
{
    PAGED_CODE();
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    const auto* input = static_cast<const UCHAR*> (stack->Parameters.DeviceIoControl.Type3InputBuffer);
    const auto inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    auto* output = static_cast<UCHAR*> (irp->UserBuffer);
    const auto outputLength = output != nullptr ? stack->Parameters.DeviceIoControl.OutputBufferLength : 0;

    if (input == nullptr || inputLength < sizeof (std::uint32_t))
        return STATUS_UNSUCCESSFUL;

    try
    {
        if (irp->RequestorMode != KernelMode)
        {
            ProbeForRead (input, inputLength, 1);
            if (outputLength > 0)
                ProbeForWrite (output, outputLength, 1);
        }

        const auto opcode = readU32 (input, linkRequest::opcode);
        if (opcode == AUDIO_ATTACH)
            return attach (link, irp, input, inputLength, output, outputLength);
        if (opcode < AUDIO_DETACH || opcode > AUDIO_STOP)
            return STATUS_SUCCESS;

        if (inputLength < linkRequest::bytes)
            return STATUS_UNSUCCESSFUL;
        const auto linkId = readU32 (input, linkRequest::linkId);
        if (! linkIdMatches (link, linkId))
            return STATUS_UNSUCCESSFUL;

        switch (opcode)
        {
            case AUDIO_DETACH:
                detachAudioLink (link, linkId);
                return STATUS_SUCCESS;
            case AUDIO_READ:
                return readCapture (link, output, outputLength);
            case AUDIO_WRITE:
                return writePlayback (link, input, inputLength);
            case AUDIO_GUARD:
                return guard (link, irp, linkId);
            case AUDIO_START:
                clearFifo (link.playback);
                clearFifo (link.capture);
                WriteBooleanNoFence (&link.answerDue, FALSE);
                WriteULongNoFence (&link.runs, ReadULongNoFence (&link.runs) + 1);
                WriteBooleanNoFence (&link.started, TRUE);
                WriteBooleanNoFence (&link.startPending, TRUE);
                return STATUS_SUCCESS;
            case AUDIO_STOP:
                reportRun (link);
                WriteBooleanNoFence (&link.started, FALSE);
                return STATUS_SUCCESS;
            default:
                return STATUS_SUCCESS;
        }
    }
    catch (const KernelException&)
    {
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace veldrv
