// Raw USB access for tools: reads and writes on the control interface's pipes, control transfers,
// and the mixer's routing matrix.
#pragma once

#include <usb.h>

namespace veldrv
{

struct UsbContext;

struct UsbPassthrough
{
    PDEVICE_OBJECT target;
    USBD_PIPE_HANDLE inPipe;
    USBD_PIPE_HANDLE outPipe;
    LONG* routingMatrix;
};

UsbPassthrough* createPassthrough (LONG* routingMatrix);
void destroyPassthrough (UsbPassthrough* passthrough);
void setPassthroughPipes (UsbPassthrough* passthrough, PDEVICE_OBJECT target, USBD_PIPE_HANDLE inPipe, USBD_PIPE_HANDLE outPipe);

// One IOCTL_USB_PASSTHROUGH request whose buffers the dispatcher has checked to hold at least
// passthroughRequestBytes / passthroughReplyBytes for the opcode it read.
NTSTATUS handlePassthrough (UsbPassthrough* passthrough, UsbContext* usb, ULONG opcode, const UCHAR* input, ULONG inputLength,
                            UCHAR* output, ULONG outputLength);

// How many bytes a passthrough opcode needs in its request and reply, so that nothing is read or
// written past what the caller gave.
void passthroughRecordSizes (ULONG opcode, ULONG& requestBytes, ULONG& replyBytes);

} // namespace veldrv
