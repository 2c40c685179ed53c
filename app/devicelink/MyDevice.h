// The control device as the panels see it: one handle on the driver's private channel, through
// which they send device commands and, for tools, raw USB requests. The main window owns exactly
// one and hands it to the panels that need it.
#pragma once

#include <windows.h>

namespace vel::devicelink
{

class MyDevice
{
public:
    virtual ~MyDevice() = default;

    // Closes any open handle first, so a reopen always starts from a fresh discovery.
    virtual bool openDevice() = 0;

    // Closes the handle; returns the close result (false when nothing was open).
    virtual bool closeDevice() = 0;

    virtual bool isOpen() const = 0;

    // One IOCTL_USB_PASSTHROUGH request: 0 success, -2 failure, -1 not open.
    virtual int passthrough (void* input, DWORD inputSize, void* output, DWORD outputSize) = 0;

    // One IOCTL_DEVICE_COMMAND request: 1 success, -2 failure, -1 not open. A result below 0 means
    // there is no reply; callers then change nothing.
    virtual int exchange (void* input, DWORD inputSize, void* output, DWORD outputSize) = 0;

    // A USB_CONTROL passthrough record; data is the caller's 256-byte buffer, whose first 64 bytes
    // go out with a host-to-device transfer and which also serves as the reply buffer.
    // 0 success, -2 failure, -1 not open.
    virtual int controlTransfer (DWORD urbFunction, BYTE request, WORD value, WORD index, DWORD length, BYTE* data,
                                 BYTE direction) = 0;
};

} // namespace vel::devicelink
