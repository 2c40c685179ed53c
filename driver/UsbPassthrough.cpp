/*
 * Carries out the private channel's USB and routing opcodes for one headset.
 * passthroughRecordSizes tells the caller how many request and reply bytes each opcode uses, and
 * handlePassthrough then runs it. Pipe reads and writes are single transfers on the handles stored
 * by setPassthroughPipes, control transfers must pass isPermittedUserRequest, and routing opcodes
 * copy the shared matrix to or from the caller. Each transfer goes through submitUrb, so it runs
 * below DISPATCH_LEVEL and has a time-out.
 */
#include "UsbPassthrough.h"
#include "PoolTags.h"
#include "UsbContext.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
using namespace vel::channel;

namespace
{
constexpr ULONG readPipeTimeoutMs = 500;
constexpr ULONG writePipeTimeoutMs = 1000;
constexpr ULONG pipeBufferBytes = 128;

// One bulk or interrupt transfer of pipeTransferBytes; transferred is taken from the URB whatever
// the status, and the callers compare it with the full size.
NTSTATUS pipeTransfer (UsbPassthrough* passthrough, UsbContext* usb, USBD_PIPE_HANDLE pipe, ULONG flags, UCHAR* buffer,
                       ULONG timeoutMs, ULONG& transferred)
{
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    UsbBuildInterruptOrBulkTransferRequest (urb, sizeof (_URB_BULK_OR_INTERRUPT_TRANSFER), pipe, buffer, nullptr,
                                            pipeTransferBytes, flags, nullptr);
    (void) passthrough;
    auto status = submitUrb (usb, urb, timeoutMs);
    transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    ExFreePoolWithTag (urb, usbRequestPoolTag);
    return status;
}

NTSTATUS controlTransfer (UsbContext* usb, const UCHAR* input)
{
    // Checked before anything is read or allocated, so a call at DISPATCH_LEVEL fails with
    // STATUS_ACCESS_DENIED rather than the state error of submitUrb.
    if (KeGetCurrentIrql() >= DISPATCH_LEVEL)
        return STATUS_ACCESS_DENIED;

    // Each field is read once, here, from the caller's record.
    const auto control = readUsbControlRequest (input);
    // Only the low byte of the caller's function is kept, so 0x0117 becomes 0x17 before the filter
    // judges it.
    const auto function = (USHORT) (control.urbFunction & 0xFF);
    const auto length = control.length;
    const bool deviceToHost = control.deviceToHost;
    // The length is checked against the record's data room before it sizes the buffer or the copy
    // from input.
    if (length > usbControl::maxData)
        return STATUS_UNSUCCESSFUL;
    if (! isPermittedUserRequest (function, deviceToHost))
        return STATUS_INVALID_DEVICE_REQUEST;

    UCHAR* buffer = nullptr;
    // A zero length sends no buffer; a host-to-device request gets the caller's bytes, a
    // device-to-host one a zeroed buffer.
    if (length != 0)
    {
        buffer = static_cast<UCHAR*> (allocateZeroed (length, usbRequestPoolTag));
        if (buffer == nullptr)
            return STATUS_INSUFFICIENT_RESOURCES;
        if (! deviceToHost)
            RtlCopyMemory (buffer, input + usbControl::data, length);
    }

    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (auto* urb = allocateZeroed<URB> (usbRequestPoolTag))
    {
        UsbBuildVendorRequest (urb, function, sizeof (_URB_CONTROL_TRANSFER),
                               deviceToHost ? USBD_TRANSFER_DIRECTION_IN : USBD_TRANSFER_DIRECTION_OUT, 0, control.request,
                               control.value, control.index, buffer, nullptr, length, nullptr);
        status = submitUrb (usb, urb, passthroughControlTimeoutMs);
        ExFreePoolWithTag (urb, usbRequestPoolTag);
    }
    if (buffer != nullptr)
        ExFreePoolWithTag (buffer, usbRequestPoolTag);
    return status;
}
} // namespace

UsbPassthrough* createPassthrough (LONG* routingMatrix)
{
    PAGED_CODE();
    // The routing matrix is only pointed to: destroyPassthrough frees the object alone. The pipes
    // stay null, so the pipe opcodes fail until setPassthroughPipes runs.
    auto* passthrough = allocateZeroed<UsbPassthrough> (statePoolTag);
    if (passthrough != nullptr)
        passthrough->routingMatrix = routingMatrix;
    return passthrough;
}

void destroyPassthrough (UsbPassthrough* passthrough)
{
    PAGED_CODE();
    if (passthrough != nullptr)
        ExFreePoolWithTag (passthrough, statePoolTag);
}

void setPassthroughPipes (UsbPassthrough* passthrough, PDEVICE_OBJECT target, USBD_PIPE_HANDLE inPipe, USBD_PIPE_HANDLE outPipe)
{
    passthrough->target = target;
    passthrough->inPipe = inPipe;
    passthrough->outPipe = outPipe;
}

void passthroughRecordSizes (ULONG opcode, ULONG& requestBytes, ULONG& replyBytes)
{
    // Every opcode needs at least the opcode bytes and no reply; ROUTE_GET, for one, adds a reply
    // of routingMatrixBytes, and an unknown opcode keeps the defaults.
    requestBytes = passthroughOpcodeBytes;
    replyBytes = 0;
    switch (opcode)
    {
        case USB_READ_PIPE:
            replyBytes = passthroughRecordSize;
            break;
        case USB_WRITE_PIPE:
            replyBytes = passthroughRecordSize; // the bytes to send come from the reply buffer
            break;
        case USB_PIPES_PRESENT:
            replyBytes = sizeof (std::uint32_t);
            break;
        case USB_CONTROL:
            requestBytes = usbControl::bytes;
            break;
        case ROUTE_GET:
            replyBytes = routingMatrixBytes;
            break;
        case ROUTE_SET:
            requestBytes = routeSetRequestBytes;
            break;
        default:
            break;
    }
}

// input and output must hold at least the sizes that passthroughRecordSizes gives for the opcode.
NTSTATUS handlePassthrough (UsbPassthrough* passthrough, UsbContext* usb, ULONG opcode, const UCHAR* input, ULONG,
                            UCHAR* output, ULONG)
{
    switch (opcode)
    {
        case USB_READ_PIPE:
        {
            if (passthrough->inPipe == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // Only a transfer of exactly pipeTransferBytes counts; the first passthroughRecordSize
            // bytes are then copied out.
            UCHAR buffer[pipeBufferBytes] {};
            ULONG transferred = 0;
            auto status = pipeTransfer (passthrough, usb, passthrough->inPipe,
                                        USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, buffer, readPipeTimeoutMs,
                                        transferred);
            if (! NT_SUCCESS (status) || transferred != pipeTransferBytes)
                return STATUS_UNSUCCESSFUL;
            RtlCopyMemory (output, buffer, passthroughRecordSize);
            return STATUS_SUCCESS;
        }

        case USB_WRITE_PIPE:
        {
            if (passthrough->outPipe == nullptr)
                return STATUS_INSUFFICIENT_RESOURCES;
            // The bytes to write come from the output buffer and are copied to a local buffer
            // before the transfer.
            UCHAR buffer[passthroughRecordSize] {};
            RtlCopyMemory (buffer, output, passthroughRecordSize);
            ULONG transferred = 0;
            auto status = pipeTransfer (passthrough, usb, passthrough->outPipe, USBD_SHORT_TRANSFER_OK, buffer,
                                        writePipeTimeoutMs, transferred);
            return NT_SUCCESS (status) && transferred == pipeTransferBytes ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
        }

        // Accepted and ignored.
        case USB_RESERVED_23:
        case USB_RESERVED_24:
            return STATUS_SUCCESS;

        case USB_PIPES_PRESENT:
            // Reports 1 only when both pipes are set.
            writeU32 (output, 0, passthrough->inPipe != nullptr && passthrough->outPipe != nullptr ? 1 : 0);
            return STATUS_SUCCESS;

        case USB_CONTROL:
            return controlTransfer (usb, input);

        case ROUTE_GET:
            RtlCopyMemory (output, passthrough->routingMatrix, routingMatrixBytes);
            return STATUS_SUCCESS;

        case ROUTE_SET:
            // The whole matrix is replaced, routingMatrixBytes taken from routeSetMatrixOffset in
            // the request.
            RtlCopyMemory (passthrough->routingMatrix, input + routeSetMatrixOffset, routingMatrixBytes);
            return STATUS_SUCCESS;

        default:
            return STATUS_UNSUCCESSFUL;
    }
}

} // namespace veldrv
