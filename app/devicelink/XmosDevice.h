// The control device over the driver's private channel: a synchronous handle on the control path.
#pragma once

#include "DeviceDiscovery.h"
#include "MyDevice.h"

#include <atomic>

namespace vel::devicelink
{

class XmosDevice : public MyDevice
{
public:
    XmosDevice() = default;
    ~XmosDevice() override;

    XmosDevice (const XmosDevice&) = delete;
    XmosDevice& operator= (const XmosDevice&) = delete;

    bool openDevice() override;
    bool closeDevice() override;
    bool isOpen() const override;
    int passthrough (void* input, DWORD inputSize, void* output, DWORD outputSize) override;
    int exchange (void* input, DWORD inputSize, void* output, DWORD outputSize) override;
    int controlTransfer (DWORD urbFunction, BYTE request, WORD value, WORD index, DWORD length, BYTE* data,
                         BYTE direction) override;

private:
    bool control (DWORD controlCode, void* input, DWORD inputSize, void* output, DWORD outputSize);

    DeviceDiscovery discovery;

    // The main window's monitor thread closes the handle while panels may be using it; the swap
    // makes sure only one of them closes it.
    std::atomic<HANDLE> handle{nullptr};
};

} // namespace vel::devicelink
