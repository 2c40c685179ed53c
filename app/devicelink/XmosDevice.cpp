/*
 * Implements the control device as one synchronous handle on the control path built from the
 * discovered device path. Each request first checks that a handle is stored and then blocks in
 * DeviceIoControl until the driver completes it. Opening always closes first and discovers again.
 * Closing swaps the handle out atomically, so two racing closes make only one CloseHandle call.
 */
#include "XmosDevice.h"

#include "ControlPath.h"

#include <vel/channel/Channel.h>

namespace vel::devicelink
{

XmosDevice::~XmosDevice()
{
    closeDevice();
}

bool XmosDevice::openDevice()
{
    // Closing before discovery means a failed reopen leaves the device closed rather than still on
    // the old handle.
    closeDevice();

    if (!discovery.discover())
        return false;

    WCHAR path[controlPathUnits] = {};
    if (!buildControlPath (discovery.devicePath(), path, controlPathUnits))
        return false;

    // Flags 0, not FILE_FLAG_OVERLAPPED, so DeviceIoControl with a null OVERLAPPED waits on the
    // calling thread.
    HANDLE opened = CreateFileW (path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A null handle is refused too, because null is the stored value that isOpen reads as closed.
    if (opened == INVALID_HANDLE_VALUE || opened == nullptr)
        return false;

    handle.store (opened);
    return true;
}

bool XmosDevice::closeDevice()
{
    // Only the caller that gets the non-null old value closes it; every other caller sees nullptr
    // and returns false.
    HANDLE old = handle.exchange (nullptr);
    if (old == nullptr)
        return false;

    return CloseHandle (old) != FALSE;
}

bool XmosDevice::isOpen() const
{
    return handle.load() != nullptr;
}

bool XmosDevice::control (DWORD controlCode, void* input, DWORD inputSize, void* output, DWORD outputSize)
{
    // The driver replies in place and always reports 0 bytes; callers read records by layout.
    DWORD bytesReturned = 0;
    return DeviceIoControl (handle.load(), controlCode, input, inputSize, output, outputSize, &bytesReturned,
                            nullptr) != FALSE;
}

int XmosDevice::passthrough (void* input, DWORD inputSize, void* output, DWORD outputSize)
{
    if (!isOpen())
        return -1;

    return control (channel::IOCTL_USB_PASSTHROUGH, input, inputSize, output, outputSize) ? 0 : -2;
}

int XmosDevice::exchange (void* input, DWORD inputSize, void* output, DWORD outputSize)
{
    if (!isOpen())
        return -1;

    // Success here is 1 while passthrough's success is 0, as the interface specifies for each
    // call.
    return control (channel::IOCTL_DEVICE_COMMAND, input, inputSize, output, outputSize) ? 1 : -2;
}

int XmosDevice::controlTransfer (DWORD urbFunction, BYTE request, WORD value, WORD index, DWORD length, BYTE* data,
                                 BYTE direction)
{
    if (!isOpen())
        return -1;

    // data is both the payload source and the reply buffer, so a null one fails before any record
    // is built.
    if (data == nullptr)
        return -2;

    BYTE record[channel::usbControlRecordSize] = {};
    channel::writeUsbControlRequest (record, {urbFunction, request, value, index, length, direction != 0}, data);
    // The reply lands in data with the record size as its capacity, so data must hold that many
    // bytes.
    return passthrough (record, sizeof (record), data, channel::usbControlRecordSize);
}

} // namespace vel::devicelink
