// What the capture and the playback streamer share: the memory and the sending of one transfer,
// the stop that waits for every transfer to come back, and the start and stop of both.
#include "DeviceState.h"
#include "PoolTags.h"
#include "Streaming.h"

namespace veldrv
{
namespace
{
// A stop cancels its transfers every 10 ms until all are back, and says so when that takes a second.
constexpr ULONG cancelRetryMs = 10;
constexpr ULONG retriesBeforeWarning = 1000 / cancelRetryMs;
} // namespace

bool allocateTransferMemory (TransferMemory& memory, PDEVICE_OBJECT target, ULONG packets, ULONG bufferBytes)
{
    memory.irp = IoAllocateIrp ((CCHAR) (target->StackSize + 1), FALSE);
    memory.urb = static_cast<PURB> (allocateZeroed (GET_ISO_URB_SIZE (packets), usbRequestPoolTag));
    memory.buffer = static_cast<PUCHAR> (allocateZeroed (bufferBytes, bufferPoolTag));
    return memory.irp != nullptr && memory.urb != nullptr && memory.buffer != nullptr;
}

void freeTransferMemory (TransferMemory& memory)
{
    if (memory.irp != nullptr)
        IoFreeIrp (memory.irp);
    if (memory.urb != nullptr)
        ExFreePoolWithTag (memory.urb, usbRequestPoolTag);
    if (memory.buffer != nullptr)
        ExFreePoolWithTag (memory.buffer, bufferPoolTag);
    memory = {};
}

void sendTransfer (TransferMemory& memory, PDEVICE_OBJECT target, PIO_COMPLETION_ROUTINE completion, PVOID context)
{
    IoReuseIrp (memory.irp, STATUS_SUCCESS);
    auto* next = IoGetNextIrpStackLocation (memory.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = memory.urb;
    IoSetCompletionRoutine (memory.irp, completion, context, TRUE, TRUE, TRUE);
    IoCallDriver (target, memory.irp);
}

void cancelAndWaitForTransfers (bool (*idle) (PVOID), void (*cancelAll) (PVOID), PVOID context)
{
    PAGED_CODE();
    LARGE_INTEGER pause;
    pause.QuadPart = -(LONGLONG) cancelRetryMs * 10000; // relative, in 100 ns units
    for (ULONG waited = 0;; ++waited)
    {
        cancelAll (context);
        if (idle (context))
            return;
        if (waited == retriesBeforeWarning)
            DbgPrint ("veldrv: the bus has not given back cancelled transfers after a second; still waiting\n");
        KeDelayExecutionThread (KernelMode, FALSE, &pause);
    }
}

void startStreaming (DeviceState* state)
{
    PAGED_CODE();
    if (ReadBooleanNoFence (&state->usb->limitedMode))
        return;
    startPlayback (state->playback);
    startCapture (state->capture);
}

void stopStreaming (DeviceState* state)
{
    PAGED_CODE();
    stopCapture (state->capture);
    stopPlayback (state->playback);
}

} // namespace veldrv
