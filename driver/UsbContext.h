// The USB side of one headset: its device objects, the isochronous pipes of the two audio streaming
// interfaces, and the requests the driver sends to it. Every request routine runs below
// DISPATCH_LEVEL; called higher, it skips the request and reports STATUS_INVALID_DEVICE_STATE.
#pragma once

#include <usb.h>

namespace veldrv
{

struct DeviceState;

constexpr ULONG configurationTimeoutNone = 0;
constexpr ULONG pipeResetTimeoutMs = 500;
constexpr ULONG classRequestTimeoutMs = 1000;
constexpr ULONG passthroughControlTimeoutMs = 5000;

constexpr UCHAR playbackEndpoint = 0x01;
constexpr UCHAR captureEndpoint = 0x82;

struct UsbContext
{
    DeviceState* owner;
    PDEVICE_OBJECT functionalDeviceObject;
    PDEVICE_OBJECT physicalDeviceObject;

    USBD_PIPE_HANDLE inPipe;
    USBD_PIPE_HANDLE outPipe;
    USBD_PIPE_HANDLE spareInPipe;  // never assigned; handed to the passthrough object
    USBD_PIPE_HANDLE spareOutPipe;

    ULONG hwPlay12Vol;
    USHORT idVendor;
    USHORT idProduct;
    bool limitedMode;
    bool configured;
};

UsbContext* createUsbContext (DeviceState* owner);
void destroyUsbContext (UsbContext* usb);

// Synchronous submission on an IRP of our own; waits up to timeoutMs (0: without limit), cancelling
// the request when the time is up.
NTSTATUS submitUrb (UsbContext* usb, PURB urb, ULONG timeoutMs);
// Synchronous submission on an IRP built by the I/O manager, waiting without limit.
NTSTATUS submitUrbBuilt (UsbContext* usb, PURB urb);

// Reads the descriptors and selects the configuration and streaming interfaces.
NTSTATUS configureDevice (UsbContext* usb);
NTSTATUS resetPipe (UsbContext* usb, USBD_PIPE_HANDLE pipe);
NTSTATUS sendSampleRate (UsbContext* usb, ULONG rate);
NTSTATUS sendHardwareVolume (UsbContext* usb, ULONG value);
// A device-to-host control transfer of up to 64 bytes (1 s); received bytes land in reply.
NTSTATUS queryDevice (UsbContext* usb, USHORT function, UCHAR request, USHORT value, USHORT index, UCHAR (&reply)[64]);

} // namespace veldrv
