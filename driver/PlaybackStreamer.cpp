// Playback side of the streaming engine: at most two OUT transfers in flight, filled from the
// mixer's output packets, or with silence when none is ready. The mixer kicks it once per capture
// transfer; a completion sends the next transfer at once. A failed transfer is not resubmitted (the
// next mixer run kicks the streamer again) and is logged at a limited rate.
#include "DeviceState.h"
#include "LogLimiter.h"
#include "PoolTags.h"
#include "Streaming.h"

namespace veldrv
{

struct PlaybackTransfer
{
    PlaybackStreamer* owner;
    TransferMemory memory;
    bool busy;
};

constexpr ULONG outputPacketCount = 2;

// What each packet's status holds until the bus writes the packet's outcome there.
constexpr USBD_STATUS packetStatusNotYetSet = (USBD_STATUS) 0xFFFFFFFF;

struct PlaybackStreamer
{
    DeviceState* state;
    UsbContext* usb;
    PlaybackTransfer transfers[playbackTransferCount];
    KSPIN_LOCK transferLock;
    // Set by start and cleared by stop (under the device mutex), read by completions and the mixer's
    // kick; a transfer claimed on a stale value is marked busy, and the stop cancels until all are back.
    volatile BOOLEAN running;
    ULONG failuresInARow; // under transferLock
    LogLimiter failureLog;

    // Output packets move between a free list and a ready list, each a small ring with its lock.
    OutputPacket* packets[outputPacketCount];
    OutputPacket* freeList[outputPacketCount];
    ULONG freeCount;
    KSPIN_LOCK freeLock;
    OutputPacket* readyList[outputPacketCount];
    ULONG readyHead;
    ULONG readyCount;
    KSPIN_LOCK readyLock;
};

namespace
{
NTSTATUS playbackCompleted (PDEVICE_OBJECT, PIRP irp, PVOID context);

OutputPacket* takeReady (PlaybackStreamer* streamer)
{
    OutputPacket* packet = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->readyLock, &irql);
    if (streamer->readyCount > 0)
    {
        packet = streamer->readyList[streamer->readyHead];
        streamer->readyHead = (streamer->readyHead + 1) % outputPacketCount;
        --streamer->readyCount;
    }
    KeReleaseSpinLock (&streamer->readyLock, irql);
    return packet;
}

void giveBack (PlaybackStreamer* streamer, OutputPacket* packet)
{
    KIRQL irql;
    KeAcquireSpinLock (&streamer->freeLock, &irql);
    streamer->freeList[streamer->freeCount++] = packet;
    KeReleaseSpinLock (&streamer->freeLock, irql);
}

// Fills the transfer from the next ready packet, or with silence, and sends it. The transfer must
// already be marked busy.
void submit (PlaybackTransfer& transfer)
{
    auto* streamer = transfer.owner;
    auto* urb = transfer.memory.urb;
    RtlZeroMemory (urb, GET_ISO_URB_SIZE (maxPacketLengths));
    auto& iso = urb->UrbIsochronousTransfer;

    ULONG packets = 0;
    ULONG total = 0;
    if (auto* packet = takeReady (streamer))
    {
        packets = packet->packets < maxPacketLengths ? packet->packets : maxPacketLengths;
        for (ULONG i = 0; i < packets && total + packet->lengths[i] <= playbackTransferBytes; ++i)
        {
            iso.IsoPacket[i].Offset = total;
            iso.IsoPacket[i].Length = packet->lengths[i];
            iso.IsoPacket[i].Status = packetStatusNotYetSet;
            total += packet->lengths[i];
        }
        RtlCopyMemory (transfer.memory.buffer, packet->data, total);
        giveBack (streamer, packet);
    }
    else
    {
        packets = ReadULongNoFence (&streamer->state->usbbufIndex);
        if (packets < 1 || packets > maxPacketsPerTransfer)
            packets = maxPacketsPerTransfer;
        RtlZeroMemory (transfer.memory.buffer, silencePacketBytes * packets);
        for (ULONG i = 0; i < packets; ++i)
        {
            iso.IsoPacket[i].Offset = silencePacketBytes * i;
            iso.IsoPacket[i].Length = silencePacketBytes;
            iso.IsoPacket[i].Status = packetStatusNotYetSet;
        }
        total = silencePacketBytes * packets;
    }

    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = (USHORT) GET_ISO_URB_SIZE (packets);
    iso.PipeHandle = streamer->usb->outPipe;
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_OUT | USBD_START_ISO_TRANSFER_ASAP;
    iso.TransferBufferLength = total;
    iso.TransferBuffer = transfer.memory.buffer;
    iso.StartFrame = 0;
    iso.NumberOfPackets = packets;

    sendTransfer (transfer.memory, streamer->usb->physicalDeviceObject, playbackCompleted, &transfer);
}

// Claims one free transfer (or, with all, every one) when the streamer runs.
PlaybackTransfer* claimFree (PlaybackStreamer* streamer, bool onlyWhenIdle)
{
    PlaybackTransfer* claimed = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->transferLock, &irql);
    bool inFlight = false;
    for (auto& transfer : streamer->transfers)
        inFlight = inFlight || transfer.busy;
    if (ReadBooleanNoFence (&streamer->running) && ! (onlyWhenIdle && inFlight))
    {
        for (auto& transfer : streamer->transfers)
        {
            if (! transfer.busy)
            {
                transfer.busy = true;
                claimed = &transfer;
                break;
            }
        }
    }
    KeReleaseSpinLock (&streamer->transferLock, irql);
    return claimed;
}

NTSTATUS playbackCompleted (PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto& transfer = *static_cast<PlaybackTransfer*> (context);
    auto* streamer = transfer.owner;

    const auto status = irp->IoStatus.Status;
    // A transfer cancelled by a stop says nothing about the endpoint.
    const bool failed = ! NT_SUCCESS (status) && status != STATUS_CANCELLED;
    ULONG failures = 0;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->transferLock, &irql);
    if (NT_SUCCESS (status))
        streamer->failuresInARow = 0;
    else if (failed)
        failures = ++streamer->failuresInARow;
    KeReleaseSpinLock (&streamer->transferLock, irql);

    ULONG suppressed = 0;
    if (failed && mayLog (streamer->failureLog, suppressed))
        DbgPrint ("veldrv: headphone transfer failed (status %08x, USB %08x), %lu in a row; %lu more not shown\n",
                  (unsigned) status, (unsigned) transfer.memory.urb->UrbHeader.Status, (unsigned long) failures,
                  (unsigned long) suppressed);

    // The transfer is given back last: once every transfer is idle a stop may go on and free the
    // streamer, so nothing here may touch it after that. A running streamer sends it again at once.
    KeAcquireSpinLock (&streamer->transferLock, &irql);
    const bool again = NT_SUCCESS (status) && ReadBooleanNoFence (&streamer->running);
    if (! again)
        transfer.busy = false;
    KeReleaseSpinLock (&streamer->transferLock, irql);
    if (again)
        submit (transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void cancelAll (PVOID context)
{
    for (auto& transfer : static_cast<PlaybackStreamer*> (context)->transfers)
        IoCancelIrp (transfer.memory.irp);
}

bool allIdle (PVOID context)
{
    auto* streamer = static_cast<PlaybackStreamer*> (context);
    bool idle = true;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->transferLock, &irql);
    for (auto& transfer : streamer->transfers)
        idle = idle && ! transfer.busy;
    KeReleaseSpinLock (&streamer->transferLock, irql);
    return idle;
}
} // namespace

PlaybackStreamer* createPlaybackStreamer (DeviceState* state, UsbContext* usb)
{
    PAGED_CODE();
    auto* streamer = allocateZeroed<PlaybackStreamer> (bufferPoolTag);
    if (streamer == nullptr)
        return nullptr;
    streamer->state = state;
    streamer->usb = usb;
    KeInitializeSpinLock (&streamer->transferLock);
    KeInitializeSpinLock (&streamer->freeLock);
    KeInitializeSpinLock (&streamer->readyLock);
    initializeLogLimiter (streamer->failureLog);

    bool ok = true;
    for (auto& transfer : streamer->transfers)
    {
        transfer.owner = streamer;
        ok = allocateTransferMemory (transfer.memory, usb->physicalDeviceObject, maxPacketLengths, playbackTransferBytes) && ok;
    }
    for (ULONG i = 0; i < outputPacketCount; ++i)
    {
        streamer->packets[i] = allocateZeroed<OutputPacket> (bufferPoolTag);
        ok = ok && streamer->packets[i] != nullptr;
        streamer->freeList[streamer->freeCount++] = streamer->packets[i];
    }
    if (! ok)
    {
        destroyPlaybackStreamer (streamer);
        return nullptr;
    }
    return streamer;
}

void destroyPlaybackStreamer (PlaybackStreamer* streamer)
{
    PAGED_CODE();
    if (streamer == nullptr)
        return;
    for (auto& transfer : streamer->transfers)
        freeTransferMemory (transfer.memory);
    for (auto* packet : streamer->packets)
        if (packet != nullptr)
            ExFreePoolWithTag (packet, bufferPoolTag);
    ExFreePoolWithTag (streamer, bufferPoolTag);
}

OutputPacket* takeFreeOutputPacket (PlaybackStreamer* streamer)
{
    OutputPacket* packet = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->freeLock, &irql);
    if (streamer->freeCount > 0)
        packet = streamer->freeList[--streamer->freeCount];
    KeReleaseSpinLock (&streamer->freeLock, irql);
    return packet;
}

void queueOutputPacket (PlaybackStreamer* streamer, OutputPacket* packet)
{
    KIRQL irql;
    KeAcquireSpinLock (&streamer->readyLock, &irql);
    streamer->readyList[(streamer->readyHead + streamer->readyCount) % outputPacketCount] = packet;
    ++streamer->readyCount;
    KeReleaseSpinLock (&streamer->readyLock, irql);
}

void kickPlayback (PlaybackStreamer* streamer)
{
    if (streamer == nullptr || ! ReadBooleanNoFence (&streamer->running) || streamer->usb->outPipe == nullptr)
        return;
    // Only an idle streamer is kicked; a busy one keeps itself going from its completions.
    auto* first = claimFree (streamer, true);
    if (first == nullptr)
        return;
    auto* second = claimFree (streamer, false);
    submit (*first);
    if (second != nullptr)
        submit (*second);
}

void startPlayback (PlaybackStreamer* streamer)
{
    if (streamer != nullptr)
        WriteBooleanNoFence (&streamer->running, TRUE);
}

void stopPlayback (PlaybackStreamer* streamer)
{
    PAGED_CODE();
    if (streamer == nullptr || ! ReadBooleanNoFence (&streamer->running))
        return;
    WriteBooleanNoFence (&streamer->running, FALSE);
    cancelAndWaitForTransfers (allIdle, cancelAll, streamer);

    // Packets mixed before the stop belong to the old stream (perhaps the old rate): the next start
    // begins with what its own capture transfers produce.
    while (auto* packet = takeReady (streamer))
        giveBack (streamer, packet);
}

} // namespace veldrv
