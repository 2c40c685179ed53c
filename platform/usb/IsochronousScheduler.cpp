#include "IsochronousScheduler.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace vel::host
{
namespace
{
using Duration = UsbClock::Duration;
using usb::HeadsetLayout::captureEndpoint;
using usb::HeadsetLayout::playbackEndpoint;

// USBD codes a controller reports that the client header leaves out.
constexpr USBD_STATUS usbdIsochRequestFailed = (USBD_STATUS) 0xC0000B00;
constexpr USBD_STATUS usbdBufferOverrun = (USBD_STATUS) 0xC000000C;

// How much later than the first due transfer another one may end and still be completed in the same
// wake-up of the real-time clock; the first is then completed that much late, as an interrupt that
// reports both would be.
constexpr Duration completionsServedTogether{250};

// What the USB stack accepts in one full-speed isochronous request.
constexpr ULONG maxPacketsPerTransfer = 255;

NTSTATUS completeTransfer (PIRP irp, PURB urb, NTSTATUS status, USBD_STATUS usbd)
{
    urb->UrbHeader.Status = usbd;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    KIRQL irql;
    KeRaiseIrql (DISPATCH_LEVEL, &irql);
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    KeLowerIrql (irql);
    return status;
}

// As in Windows, a packet's room (and, going out, its length) is what lies between its offset and
// the next packet's, or the end of the buffer for the last one.
ULONG packetSpace (const _URB_ISOCH_TRANSFER& t, ULONG i)
{
    const auto end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
    return end - t.IsoPacket[i].Offset;
}

bool wellFormed (PURB urb, bool in)
{
    const auto& t = urb->UrbIsochronousTransfer;
    if (t.NumberOfPackets == 0 || t.NumberOfPackets > maxPacketsPerTransfer ||
        urb->UrbHeader.Length < GET_ISO_URB_SIZE (t.NumberOfPackets))
        return false;
    if (t.TransferBufferLength != 0 && t.TransferBuffer == nullptr)
        return false;
    for (ULONG i = 0; i < t.NumberOfPackets; ++i)
    {
        const auto end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
        if (t.IsoPacket[i].Offset > end)
            return false;
        if (!in && end - t.IsoPacket[i].Offset > usb::HeadsetLayout::playbackMaxPacket)
            return false;
    }
    return true;
}
} // namespace

struct IsochronousScheduler::Transfer
{
    PIRP irp = nullptr;
    PURB urb = nullptr;
    ULONG packetsDone = 0;
    ULONG errors = 0;
    ULONG bytes = 0;
    bool faultTaken = false;
    usb::StreamFault fault = usb::StreamFault::none;
};

struct IsochronousScheduler::Pipe
{
    UCHAR endpointAddress;
    std::deque<Transfer> queue;
    Duration nextPacket{}; // when the packet being served ends; kept while the queue is not empty
    Duration lastPacket{}; // when the last packet served ended
    bool started = false;

    bool in() const { return (endpointAddress & 0x80) != 0; }
};

struct IsochronousScheduler::Device
{
    std::shared_ptr<usb::VirtualHeadset> headset;
    bool connected = true;
    Pipe capture{captureEndpoint};
    Pipe playback{playbackEndpoint};
    // Cancelled transfers that the headset's cancel latency still keeps, each with when it goes back.
    std::vector<std::pair<Duration, Transfer>> cancelling;

    Pipe* pipe (UCHAR endpointAddress)
    {
        return endpointAddress == captureEndpoint    ? &capture
               : endpointAddress == playbackEndpoint ? &playback
                                                     : nullptr;
    }
};

IsochronousScheduler::IsochronousScheduler (ClockMode mode) : wakeAtCompletions (mode == ClockMode::realTime)
{
    busClock = UsbClock::create (mode, {[this] { return nextDue(); }, [this] (Duration now) { runDue (now); }});
}

IsochronousScheduler::~IsochronousScheduler()
{
    busClock->stop();
    while (!devices.empty())
        removeDevice (devices.front().get());
}

IsochronousScheduler::Device* IsochronousScheduler::addDevice (std::shared_ptr<usb::VirtualHeadset> headset)
{
    auto device = std::make_unique<Device>();
    device->headset = std::move (headset);
    auto* d = device.get();
    {
        std::lock_guard guard (lock);
        devices.push_back (std::move (device));
    }
    d->headset->setPlugListener ([this, d] (bool plugged) { plugChanged (d, plugged); });
    d->headset->setBusClock ([this] { return busClock->now(); });
    plugChanged (d, d->headset->isPlugged());
    return d;
}

void IsochronousScheduler::removeDevice (Device* device)
{
    device->headset->setPlugListener (nullptr);
    device->headset->setBusClock (nullptr);
    std::vector<Transfer> orphans;
    std::vector<Transfer> cancelled;
    std::unique_ptr<Device> gone;
    {
        std::lock_guard guard (lock);
        orphans = takeAll (device->capture);
        auto more = takeAll (device->playback);
        orphans.insert (orphans.end(), more.begin(), more.end());
        cancelled = takeCancelling (*device);
        for (auto it = devices.begin(); it != devices.end(); ++it)
            if (it->get() == device)
            {
                gone = std::move (*it);
                devices.erase (it);
                break;
            }
    }
    for (auto& t : orphans)
        completeTransfer (t.irp, t.urb, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    for (auto& t : cancelled)
        completeTransfer (t.irp, t.urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

//==============================================================================
// Submission and cancellation

NTSTATUS IsochronousScheduler::submit (Device* device, UCHAR endpointAddress, PIRP irp, PURB urb)
{
    auto* pipe = device->pipe (endpointAddress);
    if (pipe == nullptr || !wellFormed (urb, pipe->in()))
        return completeTransfer (irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);

    std::unique_lock guard (lock);
    if (!device->connected)
    {
        guard.unlock();
        return completeTransfer (irp, urb, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    }
    // A pipe of an interface at alternate setting 0 is not on the bus.
    if (!device->headset->endpointActive (endpointAddress))
    {
        guard.unlock();
        return completeTransfer (irp, urb, STATUS_INVALID_PARAMETER, USBD_STATUS_INVALID_PARAMETER);
    }

    irp->Tail.Overlay.DriverContext[0] = this;
    irp->Tail.Overlay.DriverContext[1] = urb;
    IoMarkIrpPending (irp);
    IoSetCancelRoutine (irp, cancelQueuedTransfer);
    if (ReadBooleanNoFence (&irp->Cancel) && IoSetCancelRoutine (irp, nullptr) != nullptr)
    {
        guard.unlock();
        completeTransfer (irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
        return STATUS_PENDING;
    }

    if (pipe->queue.empty())
    {
        // The device kept its own pace while nobody listened: the microphone packets of that time
        // are gone, and the stream resumes where the device is now.
        const auto now = busClock->now();
        const auto interval = device->headset->packetInterval (endpointAddress);
        if (pipe->in() && pipe->started && now > pipe->lastPacket)
            device->headset->skipMicrophonePackets ((std::uint64_t) ((now - pipe->lastPacket) / interval),
                                                    pipe->lastPacket + interval, interval);
        pipe->lastPacket = now;
        pipe->nextPacket = now + interval;
        pipe->started = true;
    }
    pipe->queue.push_back ({irp, urb});
    guard.unlock();
    busClock->wake();
    return STATUS_PENDING;
}

void IsochronousScheduler::cancelQueuedTransfer (PDEVICE_OBJECT, PIRP irp)
{
    IoReleaseCancelSpinLock (irp->CancelIrql);
    static_cast<IsochronousScheduler*> (irp->Tail.Overlay.DriverContext[0])->cancel (irp);
}

// Runs once the cancel routine has been taken from the IRP, so the clock can no longer complete it;
// the clock may still hold it in a queue (or have just dropped it), which is why it is searched for.
// A headset with a cancel latency keeps the transfer a while longer, as the frames already
// scheduled for it run out.
void IsochronousScheduler::cancel (PIRP irp)
{
    auto* urb = static_cast<PURB> (irp->Tail.Overlay.DriverContext[1]);
    bool kept = false;
    {
        std::lock_guard guard (lock);
        for (auto& device : devices)
            for (auto* pipe : {&device->capture, &device->playback})
            {
                if (std::erase_if (pipe->queue, [irp] (const Transfer& t) { return t.irp == irp; }) == 0 ||
                    !device->connected)
                    continue;
                if (const auto latency = device->headset->cancelLatency(); latency.count() > 0)
                {
                    device->cancelling.emplace_back (busClock->now() + latency, Transfer{irp, urb});
                    kept = true;
                }
            }
    }
    if (kept)
        busClock->wake();
    else
        completeTransfer (irp, urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

std::vector<IsochronousScheduler::Transfer> IsochronousScheduler::takeCancelling (Device& device)
{
    std::vector<Transfer> taken;
    for (auto& [due, t] : device.cancelling)
        taken.push_back (t);
    device.cancelling.clear();
    return taken;
}

// Empties a queue. Transfers whose cancel routine already runs are left to it.
std::vector<IsochronousScheduler::Transfer> IsochronousScheduler::takeAll (Pipe& pipe)
{
    std::vector<Transfer> taken;
    for (auto& t : pipe.queue)
        if (IoSetCancelRoutine (t.irp, nullptr) != nullptr)
            taken.push_back (t);
    pipe.queue.clear();
    return taken;
}

void IsochronousScheduler::abortPipe (Device* device, UCHAR endpointAddress)
{
    std::vector<Transfer> aborted;
    {
        std::lock_guard guard (lock);
        if (auto* pipe = device->pipe (endpointAddress))
            aborted = takeAll (*pipe);
    }
    for (auto& t : aborted)
        completeTransfer (t.irp, t.urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

ULONG IsochronousScheduler::microphonePacketsPerTransfer()
{
    std::lock_guard guard (lock);
    for (auto& device : devices)
        if (device->connected && !device->capture.queue.empty())
            return device->capture.queue.front().urb->UrbIsochronousTransfer.NumberOfPackets;
    return 0;
}

void IsochronousScheduler::plugChanged (Device* device, bool plugged)
{
    std::vector<Transfer> orphans;
    std::vector<Transfer> cancelled;
    {
        std::lock_guard guard (lock);
        device->connected = plugged;
        if (!plugged)
        {
            orphans = takeAll (device->capture);
            auto more = takeAll (device->playback);
            orphans.insert (orphans.end(), more.begin(), more.end());
            cancelled = takeCancelling (*device);
        }
    }
    for (auto& t : orphans)
        completeTransfer (t.irp, t.urb, STATUS_DEVICE_NOT_CONNECTED, USBD_STATUS_DEVICE_GONE);
    for (auto& t : cancelled)
        completeTransfer (t.irp, t.urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
}

//==============================================================================
// The clock's side

Duration IsochronousScheduler::nextDue()
{
    std::lock_guard guard (lock);
    auto due = UsbClock::never;
    std::vector<Duration> completions; // on the real-time clock: when each pipe's head transfer ends
    for (auto& device : devices)
        for (auto& [goesBack, t] : device->cancelling)
            due = std::min (due, goesBack);
    for (auto& device : devices)
        for (auto* pipe : {&device->capture, &device->playback})
        {
            if (pipe->queue.empty())
                continue;
            auto pipeDue = pipe->nextPacket;
            if (wakeAtCompletions)
            {
                const auto& head = pipe->queue.front();
                const auto left = head.urb->UrbIsochronousTransfer.NumberOfPackets - head.packetsDone;
                pipeDue += (left - 1) * device->headset->packetInterval (pipe->endpointAddress);
                completions.push_back (pipeDue);
            }
            due = std::min (due, pipeDue);
        }
    // The headphone stream is started from a microphone completion and keeps that phase, a little
    // behind: its transfers end a few tens of microseconds after the microphone's. Waiting that long
    // for them lets one wake-up serve both; nothing is completed before its time.
    for (const auto completion : completions)
        if (completion > due && completion <= due + completionsServedTogether)
            due = completion;
    return due;
}

void IsochronousScheduler::runDue (Duration now)
{
    for (;;)
    {
        Transfer finished;
        bool complete = false;
        bool cancelled = false;
        {
            std::lock_guard guard (lock);
            for (auto& d : devices)
            {
                auto held = std::find_if (d->cancelling.begin(), d->cancelling.end(),
                                          [now] (auto& c) { return c.first <= now; });
                if (held != d->cancelling.end())
                {
                    finished = held->second;
                    d->cancelling.erase (held);
                    cancelled = true;
                    break;
                }
            }
        }
        if (cancelled)
        {
            completeTransfer (finished.irp, finished.urb, STATUS_CANCELLED, USBD_STATUS_CANCELED);
            continue;
        }
        {
            std::lock_guard guard (lock);
            Device* device = nullptr;
            Pipe* pipe = nullptr;
            for (auto& d : devices)
                for (auto* p : {&d->capture, &d->playback})
                    if (!p->queue.empty() && p->nextPacket <= now &&
                        (pipe == nullptr || p->nextPacket < pipe->nextPacket))
                    {
                        device = d.get();
                        pipe = p;
                    }
            if (pipe == nullptr)
                return;
            complete = servePacket (*device, *pipe, pipe->nextPacket, finished);
        }
        if (!complete)
            continue;

        auto& t = finished.urb->UrbIsochronousTransfer;
        t.ErrorCount = finished.errors;
        t.TransferBufferLength = finished.bytes;
        if (finished.errors == t.NumberOfPackets)
            completeTransfer (finished.irp, finished.urb, STATUS_UNSUCCESSFUL,
                              finished.fault == usb::StreamFault::stall ? USBD_STATUS_STALL_PID
                                                                        : usbdIsochRequestFailed);
        else
            completeTransfer (finished.irp, finished.urb, STATUS_SUCCESS, USBD_STATUS_SUCCESS);
    }
}

// One packet of the transfer at the head of the pipe, ending at `at`. True, with the transfer in
// `finished`, when that was its last packet and the clock now owns its completion.
bool IsochronousScheduler::servePacket (Device& device, Pipe& pipe, Duration at, Transfer& finished)
{
    auto& x = pipe.queue.front();
    auto& t = x.urb->UrbIsochronousTransfer;
    auto& packet = t.IsoPacket[x.packetsDone];
    auto* buffer = static_cast<std::uint8_t*> (t.TransferBuffer);
    const auto interval = device.headset->packetInterval (pipe.endpointAddress);

    if (x.packetsDone == 0)
        t.StartFrame = (ULONG) ((at - interval) / std::chrono::milliseconds (1));

    if (pipe.in())
    {
        if (!x.faultTaken)
        {
            x.fault = device.headset->takeCaptureTransferFault();
            x.faultTaken = true;
        }
        packet.Length = 0;
        if (x.fault == usb::StreamFault::stall)
        {
            // The microphone goes on hearing while its endpoint is halted; what it heard is lost.
            device.headset->skipMicrophonePackets (1, at, interval);
            packet.Status = USBD_STATUS_STALL_PID;
            ++x.errors;
        }
        else
        {
            std::array<std::uint8_t, usb::VirtualHeadset::maxMicrophonePacketBytes> data;
            const bool lastPacket = x.packetsDone + 1 == t.NumberOfPackets;
            const auto produced =
                device.headset->produceMicrophonePacket (data, x.fault == usb::StreamFault::shortPacket && lastPacket, at);
            if (!produced || x.fault == usb::StreamFault::failed)
            {
                packet.Status = USBD_STATUS_DEV_NOT_RESPONDING;
                ++x.errors;
            }
            else if (*produced > packetSpace (t, x.packetsDone))
            {
                packet.Status = usbdBufferOverrun;
                ++x.errors;
            }
            else
            {
                auto length = (ULONG) *produced;
                if (x.fault == usb::StreamFault::oddPacket && x.packetsDone == 0 && length > 0)
                    --length;
                std::memcpy (buffer + packet.Offset, data.data(), length);
                packet.Length = length;
                packet.Status = USBD_STATUS_SUCCESS;
                x.bytes += length;
            }
        }
    }
    else
    {
        const auto length = packetSpace (t, x.packetsDone);
        const bool played = device.headset->consumeHeadphonePacket ({buffer + packet.Offset, length});
        packet.Status = played ? USBD_STATUS_SUCCESS : USBD_STATUS_DEV_NOT_RESPONDING;
        if (played)
            x.bytes += length;
        else
            ++x.errors;
    }

    pipe.lastPacket = at;
    pipe.nextPacket = at + interval;
    if (++x.packetsDone < t.NumberOfPackets)
        return false;

    finished = x;
    pipe.queue.pop_front();
    // Without its cancel routine the IRP belongs to a cancellation already under way.
    return IoSetCancelRoutine (finished.irp, nullptr) != nullptr;
}

} // namespace vel::host
