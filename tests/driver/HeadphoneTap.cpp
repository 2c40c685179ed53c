/*
 * Puts a static function in place of the host controller's internal device control entry in its
 * driver object's major function table, and keeps the entry it replaced. One global pointer holds
 * the live tap, so at most one tap exists and intercept can find it without an argument. intercept
 * copies each isochronous OUT transfer that passes into a TappedTransfer under the mutex. It then
 * hands every request, noted or not, to the saved entry. Readers get copies of the list, taken
 * under the same mutex.
 */
#include "HeadphoneTap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>

namespace vel::drivertest
{
namespace
{
// Set by compare-exchange in the constructor and cleared in the destructor; intercept has no other
// way to reach the tap.
std::atomic<HeadphoneTap*> activeTap{nullptr};
}

bool TappedTransfer::silent() const
{
    return std::all_of (samples.begin(), samples.end(), [] (std::int16_t s) { return s == 0; });
}

HeadphoneTap::HeadphoneTap (PDEVICE_OBJECT physicalDeviceObject)
{
    HeadphoneTap* none = nullptr;
    // The exchange only succeeds when no tap is active, so a second tap fails here. Its controller
    // stays null, and its destructor then does nothing.
    if (physicalDeviceObject == nullptr || !activeTap.compare_exchange_strong (none, this))
    {
        ADD_FAILURE() << "cannot tap the headphone pipe";
        return;
    }
    controller = physicalDeviceObject->DriverObject;
    original = dispatchEntry().load();
    // Transfers flow meanwhile: the kernel reads the entry atomically, and the release store
    // publishes this tap to the first of them that reaches intercept.
    dispatchEntry().store (intercept, std::memory_order_release);
}

std::atomic_ref<PDRIVER_DISPATCH> HeadphoneTap::dispatchEntry() const
{
    return std::atomic_ref<PDRIVER_DISPATCH> (controller->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL]);
}

HeadphoneTap::~HeadphoneTap()
{
    if (controller == nullptr)
        return;
    // The saved entry goes back before activeTap is cleared, so no new call enters intercept after
    // the pointer is gone.
    dispatchEntry().store (original);
    activeTap = nullptr;
}

NTSTATUS HeadphoneTap::intercept (PDEVICE_OBJECT device, PIRP irp)
{
    auto* tap = activeTap.load();
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    // Only URB submissions are inspected; other internal controls go straight to the original
    // entry.
    if (stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_INTERNAL_USB_SUBMIT_URB)
    {
        auto* urb = static_cast<PURB> (stack->Parameters.Others.Argument1);
        // A transfer with the IN direction flag set is capture; only transfers with it clear, the
        // headphone OUT ones, are recorded.
        if (urb != nullptr && urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER &&
            (urb->UrbIsochronousTransfer.TransferFlags & USBD_TRANSFER_DIRECTION_IN) == 0)
            tap->note (urb->UrbIsochronousTransfer);
    }
    return tap->original (device, irp);
}

void HeadphoneTap::note (const _URB_ISOCH_TRANSFER& t)
{
    // As the controller does: a packet runs from its offset to the next packet's, the last one to
    // the end of the transfer.
    TappedTransfer transfer;
    for (ULONG i = 0; i < t.NumberOfPackets; ++i)
    {
        // For three packets at offsets 0, 192 and 384 in a 576-byte buffer, the lengths come out
        // 192, 192 and 192.
        const auto end = i + 1 < t.NumberOfPackets ? t.IsoPacket[i + 1].Offset : t.TransferBufferLength;
        transfer.packetLengths.push_back (end - t.IsoPacket[i].Offset);
    }
    // Samples are 16-bit, so the byte length is halved; an odd trailing byte is dropped.
    transfer.samples.resize (t.TransferBufferLength / 2);
    // A transfer with no buffer still records its packet lengths, with zeroed samples.
    if (t.TransferBuffer != nullptr)
        std::memcpy (transfer.samples.data(), t.TransferBuffer, transfer.samples.size() * 2);

    // The copy is built outside the lock; only the append competes with readers.
    std::lock_guard<std::mutex> guard (lock);
    seen.push_back (std::move (transfer));
}

std::vector<TappedTransfer> HeadphoneTap::transfers() const
{
    std::lock_guard<std::mutex> guard (lock);
    return seen;
}

void HeadphoneTap::clear()
{
    std::lock_guard<std::mutex> guard (lock);
    seen.clear();
}

std::vector<std::int16_t> HeadphoneTap::audibleSamples() const
{
    std::vector<std::int16_t> samples;
    for (auto& transfer : transfers())
        if (!transfer.silent())
            samples.insert (samples.end(), transfer.samples.begin(), transfer.samples.end());
    return samples;
}

} // namespace vel::drivertest
