// The USB side of one headset: its device objects, the isochronous pipes of the two audio streaming
// interfaces, and the requests the driver sends to it. Every request routine runs below
// DISPATCH_LEVEL; called higher, it skips the request and reports STATUS_INVALID_DEVICE_STATE.
#pragma once

#include "LogLimiter.h"

#include <usb.h>

namespace veldrv
{

struct DeviceState;

// Every request has a time-out: Start and the private channel wait for them while holding the
// device mutex or a user's thread, and a headset that stops answering must not hold either forever.
constexpr ULONG descriptorTimeoutMs = 1000;
constexpr ULONG configurationTimeoutMs = 5000;
constexpr ULONG pipeResetTimeoutMs = 500;
constexpr ULONG classRequestTimeoutMs = 1000;
constexpr ULONG passthroughControlTimeoutMs = 5000;

// The headset's audio function: a control interface and one streaming interface per direction,
// each streaming at alternate setting 1 (setting 0 is the idle one without bandwidth).
constexpr UCHAR controlInterface = 0;
constexpr UCHAR playbackInterface = 1;
constexpr UCHAR captureInterface = 2;
constexpr UCHAR streamingAlternateSetting = 1;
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

    // Set by start (under the device mutex); GET_STATUS, the hardware volume property and the
    // private channel's dispatch read them without it, through the volatile accessors.
    volatile ULONG hwPlay12Vol;
    volatile USHORT idVendor;
    volatile USHORT idProduct;
    volatile BOOLEAN limitedMode;
    bool configured;

    // Requests whose failure no caller hears of (the rate, the hardware volume, a user's device
    // query, the pipe resets of configuration) are reported to the debugger here, at a limited rate.
    LogLimiter requestLog;
};

UsbContext* createUsbContext (DeviceState* owner);
void destroyUsbContext (UsbContext* usb);

// Synchronous submission on an IRP of our own; waits up to timeoutMs, cancelling the request when
// the time is up (and then waiting for the cancellation, which the bus completes at once).
NTSTATUS submitUrb (UsbContext* usb, PURB urb, ULONG timeoutMs);

// Reads the descriptors and selects the configuration and streaming interfaces.
NTSTATUS configureDevice (UsbContext* usb);
NTSTATUS resetPipe (UsbContext* usb, USBD_PIPE_HANDLE pipe);
// Cancels every transfer queued on the pipe, as a pipe reset needs.
NTSTATUS abortPipe (UsbContext* usb, USBD_PIPE_HANDLE pipe);
NTSTATUS sendSampleRate (UsbContext* usb, ULONG rate);
NTSTATUS sendHardwareVolume (UsbContext* usb, ULONG value);
// Whether a user process may have the driver send a control request of this URB function: the class
// and vendor requests the headset's tools exist for, and, device to host only, a descriptor read.
// Anything else (select configuration or interface, a raw standard request, pipe and frame
// functions) would change the device under the driver's own streams, for every user at once.
bool isPermittedUserRequest (USHORT function, bool deviceToHost);

// A device-to-host control transfer of up to 64 bytes (1 s); received bytes land in reply. A function
// that isPermittedUserRequest refuses is not sent: STATUS_INVALID_DEVICE_REQUEST.
NTSTATUS queryDevice (UsbContext* usb, USHORT function, UCHAR request, USHORT value, USHORT index, UCHAR (&reply)[64]);

} // namespace veldrv
