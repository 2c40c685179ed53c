// Capture side of the streaming engine: five IN transfers kept in flight, each completion gathers
// its packets and runs the mixer once, then resubmits itself at once. A failed transfer drops out
// and the watchdog puts it back within about 22 ms.
//
// While every transfer is queued the watchdog has nothing to do, so it does not poll: it sleeps
// until a completion leaves a transfer free or asks for a reset (or the stop), the way a driver arms
// a timer only for a transfer that went wrong. A free transfer is sent again after one resubmit
// period; a reset is done at once.
//
// The microphone is the clock of everything, so a failing endpoint must not stay failed: after
// failuresBeforeReset failed transfers in a row the watchdog (which runs at PASSIVE_LEVEL, where USB
// requests may be sent) aborts the pipe, resets it, which clears a halt, and puts every transfer
// back at once. It does so at most maxResetsWithoutData times until a transfer brings data again,
// so a headset that keeps failing is not reset without end. Failures and resets are logged at a
// limited rate.
#include "DeviceState.h"
#include "LogLimiter.h"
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
    // Set by start and cleared by stop (under the device mutex), read by completions and the
    // watchdog. No ordering is needed: a transfer sent on a stale "running" stays marked busy, and
    // the stop cancels until every transfer is back.
    volatile BOOLEAN running;

    HANDLE watchdogHandle;
    PVOID watchdogThread;
    KEVENT watchdogWake;          // a transfer came back free, a reset is wanted, or the stop
    volatile BOOLEAN watchdogEnding; // set before the stop's wake; a timed-out wait may read it meanwhile

    // The mixer works on it as 16-bit samples; after the byte-sized flags above it would start at an
    // odd address.
    alignas (16) UCHAR gather[mixingBufferBytes];
    ULONG packetLengths[maxPacketLengths];

    // Recovery (under listLock): failed transfers since the last one with data, whether the
    // watchdog should reset the pipe, and the resets since the last transfer with data.
    ULONG failuresInARow;
    bool resetWanted;
    ULONG resetsWithoutData;
    LogLimiter failureLog;
    LogLimiter resetLog;
};

namespace
{
constexpr LONGLONG resubmitPeriod = 22 * 10000; // 100 ns units
constexpr KPRIORITY watchdogPriority = HIGH_PRIORITY;
constexpr ULONG failuresBeforeReset = 2;
constexpr ULONG maxResetsWithoutData = 8;

NTSTATUS captureCompleted (PDEVICE_OBJECT, PIRP irp, PVOID context);

// Builds the URB for the current "usbbuf" packet count and sends the transfer (any IRQL up to
// DISPATCH_LEVEL). The transfer must already be marked busy.
void submit (CaptureTransfer& transfer)
{
    auto* streamer = transfer.owner;
    ULONG packets = ReadULongNoFence (&streamer->state->usbbufIndex);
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

// A transfer given back while streaming is one the watchdog must send again (or a reset it must
// do), so it is woken; one given back by a stop wakes nobody. The wake is under the lock: once the
// last transfer is free a stop may go on and free the streamer, so nothing after the lock touches it.
void markFree (CaptureStreamer* streamer, CaptureTransfer& transfer)
{
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    transfer.busy = false;
    if (ReadBooleanNoFence (&streamer->running))
        KeSetEvent (&streamer->watchdogWake, IO_NO_INCREMENT, FALSE);
    KeReleaseSpinLock (&streamer->listLock, irql);
}

bool anyFree (CaptureStreamer* streamer)
{
    bool free = false;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    for (auto& transfer : streamer->transfers)
        free = free || ! transfer.busy;
    KeReleaseSpinLock (&streamer->listLock, irql);
    return free;
}

// Sends every transfer on the free list.
void submitAllFree (CaptureStreamer* streamer)
{
    for (auto& transfer : streamer->transfers)
    {
        bool take = false;
        KIRQL irql;
        KeAcquireSpinLock (&streamer->listLock, &irql);
        if (! transfer.busy && ReadBooleanNoFence (&streamer->running))
        {
            transfer.busy = true;
            take = true;
        }
        KeReleaseSpinLock (&streamer->listLock, irql);
        if (take)
            submit (transfer);
    }
}

// Counts the outcome of one transfer towards a pipe reset (DISPATCH_LEVEL). A transfer cancelled by
// a stop or by the reset's own abort says nothing about the endpoint.
void noteOutcome (CaptureStreamer* streamer, NTSTATUS status, USBD_STATUS usbdStatus)
{
    if (status == STATUS_CANCELLED)
        return;

    const bool succeeded = NT_SUCCESS (status);
    ULONG failures = 0;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    if (succeeded)
    {
        streamer->failuresInARow = 0;
        streamer->resetsWithoutData = 0;
    }
    else
    {
        failures = ++streamer->failuresInARow;
        if (failures >= failuresBeforeReset && streamer->resetsWithoutData < maxResetsWithoutData)
            streamer->resetWanted = true;
    }
    KeReleaseSpinLock (&streamer->listLock, irql);

    ULONG suppressed = 0;
    if (! succeeded && mayLog (streamer->failureLog, suppressed))
        DbgPrint ("veldrv: microphone transfer failed (status %08x, USB %08x), %lu in a row; %lu more not shown\n",
                  (unsigned) status, (unsigned) usbdStatus, (unsigned long) failures, (unsigned long) suppressed);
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
            // Whole samples only: a stray byte would shift every later sample of the transfer by
            // half and leave the output packet half a frame short of its length.
            length &= ~(ULONG) 1;
            RtlCopyMemory (streamer->gather + total, transfer.memory.buffer + offset, length);
            streamer->packetLengths[i] = length;
            total += length;
        }
        mixPacket (streamer->state->mixer, streamer->gather, total, streamer->packetLengths, packets);
    }

    noteOutcome (streamer, irp->IoStatus.Status, iso.Hdr.Status);

    if (! succeeded || ! ReadBooleanNoFence (&streamer->running))
        markFree (streamer, transfer);
    else
        submit (transfer);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

bool takeResetWish (CaptureStreamer* streamer)
{
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    const bool wanted = streamer->resetWanted;
    streamer->resetWanted = false;
    KeReleaseSpinLock (&streamer->listLock, irql);
    return wanted;
}

// PASSIVE_LEVEL, on the watchdog thread: the reset a USB audio driver does for a halted or failing
// endpoint. Transfers still queued are aborted first, as a reset needs an idle pipe.
void recoverPipe (CaptureStreamer* streamer)
{
    PAGED_CODE();
    auto* usb = streamer->usb;
    const auto aborted = abortPipe (usb, usb->inPipe);
    const auto reset = resetPipe (usb, usb->inPipe);

    ULONG failures = 0;
    ULONG resets = 0;
    KIRQL irql;
    KeAcquireSpinLock (&streamer->listLock, &irql);
    failures = streamer->failuresInARow;
    streamer->failuresInARow = 0;
    resets = ++streamer->resetsWithoutData;
    KeReleaseSpinLock (&streamer->listLock, irql);

    ULONG suppressed = 0;
    if (mayLog (streamer->resetLog, suppressed))
        DbgPrint ("veldrv: microphone pipe reset after %lu failed transfers (abort %08x, reset %08x), reset %lu of "
                  "at most %lu; %lu more not shown\n",
                  (unsigned long) failures, (unsigned) aborted, (unsigned) reset, (unsigned long) resets,
                  (unsigned long) maxResetsWithoutData, (unsigned long) suppressed);
}

LONGLONG now()
{
    return KeQueryPerformanceCounter (nullptr).QuadPart; // 100 ns units
}

void watchdog (PVOID context)
{
    auto* streamer = static_cast<CaptureStreamer*> (context);
    KeSetPriorityThread (KeGetCurrentThread(), watchdogPriority);

    // When the free transfers are due to be sent again; 0 while none is waiting.
    LONGLONG resubmitAt = anyFree (streamer) ? now() + resubmitPeriod : 0;
    for (;;)
    {
        LARGE_INTEGER timeout;
        PLARGE_INTEGER wait = nullptr;
        if (resubmitAt != 0)
        {
            const auto left = resubmitAt - now();
            timeout.QuadPart = -(left > 0 ? left : 0);
            wait = &timeout;
        }
        KeWaitForSingleObject (&streamer->watchdogWake, Executive, KernelMode, FALSE, wait);
        if (ReadBooleanNoFence (&streamer->watchdogEnding))
            break;
        if (! ReadBooleanNoFence (&streamer->running))
            continue;

        if (takeResetWish (streamer))
        {
            recoverPipe (streamer);
            submitAllFree (streamer);
            resubmitAt = 0;
        }
        else if (resubmitAt != 0 && now() >= resubmitAt)
        {
            submitAllFree (streamer);
            resubmitAt = 0;
        }
        // A transfer refused again at once, or one that failed meanwhile, waits another period.
        if (resubmitAt == 0 && anyFree (streamer))
            resubmitAt = now() + resubmitPeriod;
    }
    PsTerminateSystemThread (STATUS_SUCCESS);
}

void cancelAll (PVOID context)
{
    for (auto& transfer : static_cast<CaptureStreamer*> (context)->transfers)
        IoCancelIrp (transfer.memory.irp);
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
    PAGED_CODE();
    auto* streamer = allocateZeroed<CaptureStreamer> (bufferPoolTag);
    if (streamer == nullptr)
        return nullptr;
    streamer->state = state;
    streamer->usb = usb;
    KeInitializeSpinLock (&streamer->listLock);
    KeInitializeEvent (&streamer->watchdogWake, SynchronizationEvent, FALSE);
    initializeLogLimiter (streamer->failureLog);
    initializeLogLimiter (streamer->resetLog);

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
    PAGED_CODE();
    if (streamer == nullptr)
        return;
    for (auto& transfer : streamer->transfers)
        freeTransferMemory (transfer.memory);
    ExFreePoolWithTag (streamer, bufferPoolTag);
}

void startCapture (CaptureStreamer* streamer)
{
    PAGED_CODE();
    if (streamer == nullptr || ReadBooleanNoFence (&streamer->running) || streamer->usb->inPipe == nullptr)
        return;
    streamer->failuresInARow = 0;
    streamer->resetWanted = false;
    streamer->resetsWithoutData = 0;
    // The wake is cleared before the first submissions, so that one refused at once is not lost.
    WriteBooleanNoFence (&streamer->watchdogEnding, FALSE);
    KeClearEvent (&streamer->watchdogWake);
    WriteBooleanNoFence (&streamer->running, TRUE);
    submitAllFree (streamer);

    if (NT_SUCCESS (PsCreateSystemThread (&streamer->watchdogHandle, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, watchdog, streamer)))
    {
        ObReferenceObjectByHandle (streamer->watchdogHandle, THREAD_ALL_ACCESS, *PsThreadType, KernelMode, &streamer->watchdogThread, nullptr);
        ZwClose (streamer->watchdogHandle);
        streamer->watchdogHandle = nullptr;
    }
}

void stopCapture (CaptureStreamer* streamer)
{
    PAGED_CODE();
    if (streamer == nullptr || ! ReadBooleanNoFence (&streamer->running))
        return;

    WriteBooleanNoFence (&streamer->watchdogEnding, TRUE);
    KeSetEvent (&streamer->watchdogWake, IO_NO_INCREMENT, FALSE);
    if (streamer->watchdogThread != nullptr)
    {
        KeWaitForSingleObject (streamer->watchdogThread, Executive, KernelMode, FALSE, nullptr);
        ObDereferenceObject (streamer->watchdogThread);
        streamer->watchdogThread = nullptr;
    }

    WriteBooleanNoFence (&streamer->running, FALSE);
    cancelAndWaitForTransfers (allFree, cancelAll, streamer);
}

} // namespace veldrv
