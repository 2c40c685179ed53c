// Capture side of the streaming engine: five IN transfers kept in flight, each completion gathers
// its packets and runs the mixer once, then resubmits itself at once. A failed transfer drops out
// and the watchdog puts it back within about 22 ms.
#include "DeviceState.h"
#include "Mixer.h"
#include "PoolTags.h"
#include "Streaming.h"

namespace veldrv
{

struct CaptureTransfer
{
    CaptureStreamer* owner;
    TransferMemory memory;
    bool busy;
};

struct CaptureStreamer
{
    DeviceState* state;
    UsbContext* usb;
    CaptureTransfer transfers[captureTransferCount];
    KSPIN_LOCK listLock; // guards the busy marks (the free and busy lists)
    volatile bool running;

    HANDLE watchdogHandle;
    PVOID watchdogThread;
    KEVENT watchdogStop;

    UCHAR gather[mixingBufferBytes];
    ULONG packetLengths[maxPacketLengths];
};

namespace
{
constexpr ULONG watchdogWakeMs = 2;
constexpr ULONG watchdogRoundsPerResubmit = 11;
constexpr KPRIORITY watchdogPriority = HIGH_PRIORITY;

NTSTATUS captureCompleted (PDEVICE_OBJECT, PIRP irp, PVOID context);

// Builds the URB for the current "usbbuf" packet count and sends the transfer (any IRQL up to
// DISPATCH_LEVEL). The transfer must already be marked busy.
void submit (CaptureTransfer& transfer)
{
    auto* streamer = transfer.owner;
    ULONG packets = streamer->state->usbbufIndex;
    if (packets < 1 || packets > maxPacketsPerTransfer)
        packets = maxPacketsPerTransfer;

    auto* urb = transfer.memory.urb;
    RtlZeroMemory (urb, GET_ISO_URB_SIZE (maxPacketsPerTransfer));
    auto& iso = urb->UrbIsochronousTransfer;
    iso.Hdr.Function = URB_FUNCTION_ISOCH_TRANSFER;
    iso.Hdr.Length = (USHORT) GET_ISO_URB_SIZE (packets);
    iso.PipeHandle = streamer->usb->inPipe;
    iso.TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    iso.TransferBufferLength = capturePacketSlot * packets;
    iso.TransferBuffer = transfer.memory.buffer;
    iso.StartFrame = 0;
    iso.NumberOfPackets = packets;
    for (ULONG i = 0; i < packets; ++i)
    {
        iso.IsoPacket[i].Offset = capturePacketSlot * i;
        iso.IsoPacket[i].Length = 0;
    }

    sendTransfer (transfer.memory, streamer->usb->physicalDeviceObject, captureCompleted, &transfer);
}

void markFree (CaptureStreamer* streamer, CaptureTransfer& transfer)
{
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    transfer.busy = false;
    KeReleaseSpinLock (&streamer->listLock, irql);
}

// Sends every transfer on the free list.
void submitAllFree (CaptureStreamer* streamer)
{
    for (auto& transfer : streamer->transfers)
    {
        bool take = false;
        KIRQL irql;
        KeAcquireSpinLock (&streamer->listLock, &irql);
        if (! transfer.busy && streamer->running)
        {
            transfer.busy = true;
            take = true;
        }
        KeReleaseSpinLock (&streamer->listLock, irql);
        if (take)
            submit (transfer);
    }
}

NTSTATUS captureCompleted (PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto& transfer = *static_cast<CaptureTransfer*> (context);
    auto* streamer = transfer.owner;
    auto& iso = transfer.memory.urb->UrbIsochronousTransfer;

    const bool succeeded = NT_SUCCESS (irp->IoStatus.Status);
    if (succeeded && iso.TransferBufferLength != 0)
    {
        ULONG total = 0;
        const ULONG packets = iso.NumberOfPackets < maxPacketLengths ? iso.NumberOfPackets : maxPacketLengths;
        for (ULONG i = 0; i < packets; ++i)
        {
            ULONG length = iso.IsoPacket[i].Length;
            const ULONG offset = iso.IsoPacket[i].Offset;
            if (offset >= captureTransferBytes)
                length = 0;
            else if (length > captureTransferBytes - offset)
                length = captureTransferBytes - offset;
            if (length > capturePacketSlot)
                length = capturePacketSlot;
            RtlCopyMemory (streamer->gather + total, transfer.memory.buffer + offset, length);
            streamer->packetLengths[i] = length;
            total += length;
        }
        mixPacket (streamer->state, streamer->gather, total, streamer->packetLengths, packets);
    }

    if (! succeeded || ! streamer->running)
        markFree (streamer, transfer);
    else
        submit (transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void watchdog (PVOID context)
{
    auto* streamer = static_cast<CaptureStreamer*> (context);
    KeSetPriorityThread (KeGetCurrentThread(), watchdogPriority);

    LARGE_INTEGER wake;
    wake.QuadPart = -(LONGLONG) watchdogWakeMs * 10000;
    for (ULONG round = 1;; ++round)
    {
        if (KeWaitForSingleObject (&streamer->watchdogStop, Executive, KernelMode, FALSE, &wake) == STATUS_SUCCESS)
            break;
        if (round % watchdogRoundsPerResubmit == 0 && streamer->running)
            submitAllFree (streamer);
    }
    PsTerminateSystemThread (STATUS_SUCCESS);
}

bool allFree (PVOID context)
{
    auto* streamer = static_cast<CaptureStreamer*> (context);
    bool free = true;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    for (auto& transfer : streamer->transfers)
        free = free && ! transfer.busy;
    KeReleaseSpinLock (&streamer->listLock, irql);
    return free;
}
} // namespace

CaptureStreamer* createCaptureStreamer (DeviceState* state, UsbContext* usb)
{
    auto* streamer = allocateZeroed<CaptureStreamer> (bufferPoolTag);
    if (streamer == nullptr)
        return nullptr;
    streamer->state = state;
    streamer->usb = usb;
    KeInitializeSpinLock (&streamer->listLock);
    KeInitializeEvent (&streamer->watchdogStop, NotificationEvent, FALSE);

    for (auto& transfer : streamer->transfers)
    {
        transfer.owner = streamer;
        if (! allocateTransferMemory (transfer.memory, usb->physicalDeviceObject, maxPacketsPerTransfer, captureTransferBytes))
        {
            destroyCaptureStreamer (streamer);
            return nullptr;
        }
    }
    return streamer;
}

void destroyCaptureStreamer (CaptureStreamer* streamer)
{
    if (streamer == nullptr)
        return;
    for (auto& transfer : streamer->transfers)
        freeTransferMemory (transfer.memory);
    ExFreePoolWithTag (streamer, bufferPoolTag);
}

void startCapture (CaptureStreamer* streamer)
{
    if (streamer == nullptr || streamer->running || streamer->usb->inPipe == nullptr)
        return;
    streamer->running = true;
    submitAllFree (streamer);

    KeClearEvent (&streamer->watchdogStop);
    if (NT_SUCCESS (PsCreateSystemThread (&streamer->watchdogHandle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, watchdog, streamer)))
    {
        ObReferenceObjectByHandle (streamer->watchdogHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &streamer->watchdogThread, nullptr);
        ZwClose (streamer->watchdogHandle);
        streamer->watchdogHandle = nullptr;
    }
}

void stopCapture (CaptureStreamer* streamer)
{
    if (streamer == nullptr || ! streamer->running)
        return;

    KeSetEvent (&streamer->watchdogStop, IO_NO_INCREMENT, FALSE);
    if (streamer->watchdogThread != nullptr)
    {
        KeWaitForSingleObject (streamer->watchdogThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject (streamer->watchdogThread);
        streamer->watchdogThread = nullptr;
    }

    streamer->running = false;
    for (auto& transfer : streamer->transfers)
        IoCancelIrp (transfer.memory.irp);

    // The transfers' memory is reused on the next start, so every one must be back first.
    waitForTransfers (allFree, streamer);
}

} // namespace veldrv
