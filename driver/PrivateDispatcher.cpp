// Requests arrive at PASSIVE_LEVEL in the requesting thread with METHOD_NEITHER buffers: the input
// record and the reply are the caller's own memory. Every length is checked against the record
// about to be used before anything is read, the buffers are probed, every field is read once into
// a local copy, and accesses run under the exception guard, so a short, oversized or lying request
// fails instead of touching memory it did not bring.
#include "PrivateDispatcher.h"
#include "DeviceCommands.h"
#include "DeviceState.h"
#include "UsbPassthrough.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
using namespace vel::channel;

namespace
{
// Kernel Streaming's own device-control routine, stored by setKernelStreamingDeviceControl.
// dispatchPrivateControl calls it for every code that is not one of the three private ones, so it
// must be set before the first request arrives.
PDRIVER_DISPATCH kernelStreamingDeviceControl = nullptr;

// The caller's raw METHOD_NEITHER buffers. The input comes from the stack location's
// Type3InputBuffer and the reply goes to the IRP's UserBuffer, with neither copied nor mapped by
// the I/O manager.
struct UserBuffers
{
    const UCHAR* input;
    ULONG inputLength;
    UCHAR* output;
    ULONG outputLength;
};

UserBuffers buffersOf (PIRP irp)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    return { static_cast<const UCHAR*> (stack->Parameters.DeviceIoControl.Type3InputBuffer),
             stack->Parameters.DeviceIoControl.InputBufferLength, static_cast<UCHAR*> (irp->UserBuffer),
             stack->Parameters.DeviceIoControl.OutputBufferLength };
}

// True when both lengths cover the required sizes and each buffer that must hold bytes is
// non-null. A required size of zero accepts a null buffer, so a passthrough opcode with no reply
// needs no output buffer.
bool holds (const UserBuffers& buffers, ULONG requestBytes, ULONG replyBytes)
{
    if (buffers.inputLength < requestBytes || buffers.outputLength < replyBytes)
        return false;
    if ((requestBytes > 0 && buffers.input == nullptr) || (replyBytes > 0 && buffers.output == nullptr))
        return false;
    return true;
}

// Input and reply are the same fixed record size. handleDeviceCommand writes its reply straight
// into the caller's output buffer inside the guarded block.
NTSTATUS deviceCommand (DeviceState* state, PIRP irp)
{
    const auto buffers = buffersOf (irp);
    if (! holds (buffers, deviceCommandRecordSize, deviceCommandRecordSize))
        return STATUS_UNSUCCESSFUL;

    try
    {
        // Kernel-mode callers are not probed. User-mode buffers must be shown to lie in user space
        // before the first read or write.
        if (irp->RequestorMode != KernelMode)
        {
            ProbeForRead (buffers.input, deviceCommandRecordSize, 1);
            ProbeForWrite (buffers.output, deviceCommandRecordSize, 1);
        }
        const auto command = readCommandRequest (buffers.input);
        handleDeviceCommand (state, command, buffers.output);
        return STATUS_SUCCESS;
    }
    catch (const KernelException&)
    {
        return STATUS_UNSUCCESSFUL;
    }
}

// Sizes are checked in two stages. First only the opcode must fit; then the opcode chooses the
// full request and reply sizes, which are checked and probed again before the handler sees the
// buffers.
NTSTATUS passthrough (DeviceState* state, PIRP irp)
{
    const auto buffers = buffersOf (irp);
    if (! holds (buffers, passthroughOpcodeBytes, 0))
        return STATUS_UNSUCCESSFUL;

    try
    {
        if (irp->RequestorMode != KernelMode)
            ProbeForRead (buffers.input, passthroughOpcodeBytes, 1);
        // The opcode is read once into a local and passed on, so the sizes and the handler agree
        // on it even if caller memory changes.
        const auto opcode = readU32 (buffers.input, 0);

        ULONG requestBytes = 0;
        ULONG replyBytes = 0;
        passthroughRecordSizes (opcode, requestBytes, replyBytes);
        if (! holds (buffers, requestBytes, replyBytes))
            return STATUS_UNSUCCESSFUL;
        if (irp->RequestorMode != KernelMode)
        {
            ProbeForRead (buffers.input, requestBytes, 1);
            if (replyBytes > 0)
                ProbeForWrite (buffers.output, replyBytes, 1);
        }
        // The handler's status is returned unchanged, so it may answer STATUS_PENDING and complete
        // the IRP itself later.
        return handlePassthrough (state->passthrough, state->usb, opcode, buffers.input, requestBytes, buffers.output,
                                  replyBytes);
    }
    catch (const KernelException&)
    {
        return STATUS_UNSUCCESSFUL;
    }
}

} // namespace

void setKernelStreamingDeviceControl (PDRIVER_DISPATCH dispatch) { kernelStreamingDeviceControl = dispatch; }

NTSTATUS dispatchPrivateControl (PDEVICE_OBJECT deviceObject, PIRP irp)
{
    PAGED_CODE();
    auto* device = KsGetDeviceForDeviceObject (deviceObject);
    auto* state = device != nullptr ? deviceStateOf (device) : nullptr;
    const auto code = IoGetCurrentIrpStackLocation (irp)->Parameters.DeviceIoControl.IoControlCode;

    NTSTATUS status;
    // The three private codes need the device state. Without it they fail here and never
    // dereference it. Audio-channel requests are also refused while the USB context is in limited
    // mode.
    if (state == nullptr && (code == IOCTL_AUDIO_CHANNEL || code == IOCTL_USB_PASSTHROUGH || code == IOCTL_DEVICE_COMMAND))
        status = STATUS_UNSUCCESSFUL;
    else if (code == IOCTL_AUDIO_CHANNEL)
        status = ReadBooleanNoFence (&state->usb->limitedMode) ? STATUS_UNSUCCESSFUL
                                                               : handleAudioChannel (state->link, irp);
    else if (code == IOCTL_USB_PASSTHROUGH)
        status = passthrough (state, irp);
    else if (code == IOCTL_DEVICE_COMMAND)
        status = deviceCommand (state, irp);
    else
        return kernelStreamingDeviceControl (deviceObject, irp);

    // A pending request is left for its handler to complete. Any other result is completed here
    // with zero bytes reported, even when a reply was written into the caller's buffer.
    if (status != STATUS_PENDING)
    {
        irp->IoStatus.Status = status;
        irp->IoStatus.Information = 0;
        IoCompleteRequest (irp, IO_NO_INCREMENT);
    }
    return status;
}

} // namespace veldrv
