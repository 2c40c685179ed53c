// The isochronous half of the virtual host controller: a queue of transfers per streaming pipe,
// served one packet at a time as the bus clock reaches each packet's end, the way a controller
// walks its frame list. The microphone pipe fills packet slots from the headset, the headphone pipe
// hands packets to it; a transfer completes once its last packet has passed.
//
// Locking: one lock guards every queue. Completions, and the function driver's resubmissions that
// they make, run with it released; the headset's own locks are only ever taken inside it.
#pragma once

#include "UsbClock.h"

#include <usb.h>

#include "VirtualHeadset.h"

#include <deque>
#include <list>
#include <memory>
#include <mutex>

namespace vel::host
{

class IsochronousScheduler
{
public:
    struct Device;

    explicit IsochronousScheduler (ClockMode mode);
    ~IsochronousScheduler();

    // A headset on the bus; the scheduler follows its plug state from then on.
    Device* addDevice (std::shared_ptr<usb::VirtualHeadset> headset);
    // Completes what is still queued for the device (device not connected) and forgets it.
    void removeDevice (Device* device);

    // URB_FUNCTION_ISOCH_TRANSFER on a streaming endpoint: queues the IRP (STATUS_PENDING) or, when
    // the request is malformed or the device cannot take it, completes it at once.
    NTSTATUS submit (Device* device, UCHAR endpointAddress, PIRP irp, PURB urb);
    // URB_FUNCTION_ABORT_PIPE: every queued transfer of the pipe completes as cancelled.
    void abortPipe (Device* device, UCHAR endpointAddress);

    // The packets of the microphone transfer the bus serves now (of the first headset that streams
    // one), 0 when no microphone transfer is queued.
    ULONG microphonePacketsPerTransfer();

    UsbClock& clock() { return *busClock; }

private:
    struct Transfer;
    struct Pipe;

    static void cancelQueuedTransfer (PDEVICE_OBJECT, PIRP irp);
    void cancel (PIRP irp);
    void plugChanged (Device* device, bool plugged);
    std::vector<Transfer> takeAll (Pipe& pipe);
    std::vector<Transfer> takeCancelling (Device& device);
    UsbClock::Duration nextDue();
    void runDue (UsbClock::Duration now);
    bool servePacket (Device& device, Pipe& pipe, UsbClock::Duration at, Transfer& finished);

    // On the real-time clock the bus wakes when a transfer completes, not at every packet: nothing
    // outside the controller sees a packet before its transfer completes, so serving the packets
    // of a transfer together at its end gives the driver the same data at the same moments, for a
    // fifth of the wake-ups at five packets per transfer. Virtual time steps packet by packet, as
    // tests that advance it by single frames expect.
    const bool wakeAtCompletions;
    std::mutex lock;
    std::list<std::unique_ptr<Device>> devices;
    std::unique_ptr<UsbClock> busClock;
};

} // namespace vel::host
