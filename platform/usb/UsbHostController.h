// The virtual host controller's bus driver: it owns the headset's physical device object and turns
// the URBs a function driver submits into control transfers and isochronous streams on the virtual
// headset. Completions run at DISPATCH_LEVEL, as they do from a real controller.
#pragma once

#include "UsbClock.h"

#include <usb.h>

#include "VirtualHeadset.h"

#include <map>
#include <memory>
#include <mutex>

namespace vel::host
{

class IsochronousScheduler;

class UsbHostController
{
public:
    // realTime paces the streams by a steady clock on a thread of the controller's own; virtualTime
    // stands still until advance() moves it (deterministic tests).
    explicit UsbHostController (ClockMode mode = ClockMode::realTime);
    ~UsbHostController();

    // A physical device object for a headset; the controller keeps the headset alive until the
    // device object is deleted.
    PDEVICE_OBJECT createPhysicalDevice (std::shared_ptr<usb::VirtualHeadset> headset);
    void deletePhysicalDevice (PDEVICE_OBJECT physicalDeviceObject);

    PDRIVER_OBJECT driverObject() { return &driver; }

    ClockMode clockMode() const;
    // Bus time since the controller was made.
    std::chrono::microseconds now() const;
    // Virtual clock only: moves bus time on by `duration`, completing on the calling thread, in
    // order, every transfer whose last packet falls within it (the function driver's resubmissions
    // from those completions are served in the same call once their time comes). Must not be called
    // from a completion routine. Does nothing on the real-time clock.
    void advance (std::chrono::microseconds duration);
    // The packets of the microphone transfer being served, 0 when none is queued.
    ULONG microphonePacketsPerTransfer() const;

private:
    DRIVER_OBJECT driver{};
    DRIVER_EXTENSION extension{};
    std::unique_ptr<IsochronousScheduler> streams;
};

} // namespace vel::host
