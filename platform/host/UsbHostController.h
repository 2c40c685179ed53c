// The virtual host controller's bus driver: it owns the headset's physical device object and turns
// the URBs a function driver submits into control transfers on the virtual headset. Completions run
// at DISPATCH_LEVEL, as they do from a real controller.
#pragma once

#include <usb.h>

#include <VirtualHeadset.h>

#include <map>
#include <memory>
#include <mutex>

namespace vel::host
{

class UsbHostController
{
public:
    UsbHostController();
    ~UsbHostController();

    // A physical device object for a headset; the controller keeps the headset alive until the
    // device object is deleted.
    PDEVICE_OBJECT createPhysicalDevice (std::shared_ptr<usb::VirtualHeadset> headset);
    void deletePhysicalDevice (PDEVICE_OBJECT physicalDeviceObject);

    PDRIVER_OBJECT driverObject() { return &driver; }

private:
    DRIVER_OBJECT driver {};
    DRIVER_EXTENSION extension {};
};

} // namespace vel::host
