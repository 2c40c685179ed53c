// A headset on a virtual-clock bus with no driver: the tests build isochronous URBs and submit them
// to the physical device object the way a function driver does (IoAllocateIrp and
// IOCTL_INTERNAL_USB_SUBMIT_URB), then step the clock and look at what came back.
#pragma once

#include <UsbHostController.h>
#include <VirtualHeadset.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace vel::usb::test
{

using std::chrono::microseconds;
using std::chrono::milliseconds;

// One isochronous request with its own IRP, URB and buffer; the completion routine records how it
// ended and keeps the IRP.
struct IsoTransfer
{
    IsoTransfer (ULONG packets, ULONG bufferBytes);
    ~IsoTransfer();

    _URB_ISOCH_TRANSFER& iso() { return urb()->UrbIsochronousTransfer; }
    PURB urb() { return reinterpret_cast<PURB> (urbBytes.data()); }
    std::vector<std::int16_t> samples(); // the packets' bytes in order, as 16-bit samples

    std::vector<std::uint8_t> urbBytes;
    std::vector<std::uint8_t> buffer;
    PIRP irp = nullptr;
    std::atomic<bool> completed{false}; // set last, after the fields below
    std::atomic<int> completions{0};
    NTSTATUS status = STATUS_PENDING;
    KIRQL completionIrql = PASSIVE_LEVEL;
    microseconds completedAt{};
    int completionOrder = 0; // across all transfers of the process, from 1
    host::UsbHostController* bus = nullptr;
};

class StreamHarness
{
public:
    // A configured headset with both streams at alternate setting 1, both endpoints at `rate`.
    explicit StreamHarness (std::uint32_t rate = 48000, host::ClockMode mode = host::ClockMode::virtualTime);
    ~StreamHarness();

    // Microphone transfer of `packets` slots of `slotBytes` each, built as the driver builds it.
    std::unique_ptr<IsoTransfer> capture (ULONG packets, ULONG slotBytes = 96);
    // Headphone transfer carrying one packet per entry (stereo interleaved samples).
    std::unique_ptr<IsoTransfer> playback (const std::vector<std::vector<std::int16_t>>& packets);
    // cancelledFirst: the IRP carries its cancel flag before it reaches the bus.
    NTSTATUS submit (IsoTransfer& transfer, bool cancelledFirst = false);
    // URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL or URB_FUNCTION_ABORT_PIPE.
    NTSTATUS pipeRequest (USHORT function, USBD_PIPE_HANDLE pipe);

    void advance (microseconds d) { bus.advance (d); }
    void setRate (std::uint32_t rate);

    host::UsbHostController bus;
    std::shared_ptr<VirtualHeadset> headset;
    PDEVICE_OBJECT pdo = nullptr;
    USBD_PIPE_HANDLE capturePipe = nullptr;
    USBD_PIPE_HANDLE playbackPipe = nullptr;

private:
    NTSTATUS call (PURB urb);
    USBD_PIPE_HANDLE selectStream (UCHAR interfaceNumber);
};

} // namespace vel::usb::test
