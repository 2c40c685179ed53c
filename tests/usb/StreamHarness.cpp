/*
 * Runs isochronous and control URBs against a simulated headset through the same IRP path a driver
 * uses. The StreamHarness constructor makes a bus, attaches a VirtualHeadset, sets configuration
 * 1, selects alternate 1 on the playback and capture interfaces to get their pipes, and sets the
 * sample rate on both endpoints; capture and playback need those pipes. capture and playback build
 * IsoTransfer objects, submit attaches an IRP to one, and recordCompletion fills in its result
 * when the bus completes it. Control URBs go through call, which expects them to finish before
 * IoCallDriver returns.
 */
#include "StreamHarness.h"

#include "HeadsetRequests.h"

#include <gtest/gtest.h>

namespace vel::usb::test
{
namespace
{
// Counts completions across all transfers in the process, so completionOrder values can be
// compared between transfers.
std::atomic<int> completionsSoFar{0};

// Returning STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so the
// transfer keeps it and frees it in its destructor.
NTSTATUS recordCompletion (PDEVICE_OBJECT, PIRP irp, PVOID context)
{
    auto* t = static_cast<IsoTransfer*> (context);
    t->status = irp->IoStatus.Status;
    t->completionIrql = KeGetCurrentIrql();
    // Uses the bus stored by submit for the completion time.
    t->completedAt = t->bus->now();
    t->completionOrder = ++completionsSoFar;
    ++t->completions;
    t->completed = true;
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sets the caller's flag; `done` lives on the caller's stack and is read right after IoCallDriver
// returns.
NTSTATUS signalDone (PDEVICE_OBJECT, PIRP, PVOID context)
{
    *static_cast<bool*> (context) = true;
    return STATUS_MORE_PROCESSING_REQUIRED;
}
} // namespace

// The URB storage is at least sizeof(URB) so that the union accessors stay in bounds however few
// packets there are; the buffer starts as 0xEE so bytes the device never wrote can be detected.
IsoTransfer::IsoTransfer (ULONG packets, ULONG bufferBytes)
    : urbBytes (std::max<std::size_t> (sizeof (URB), GET_ISO_URB_SIZE (packets))), buffer (bufferBytes, 0xEE)
{
    auto& t = iso();
    urb()->UrbHeader.Length = (USHORT) GET_ISO_URB_SIZE (packets);
    urb()->UrbHeader.Function = URB_FUNCTION_ISOCH_TRANSFER;
    t.NumberOfPackets = packets;
    t.TransferBuffer = buffer.data();
    t.TransferBufferLength = bufferBytes;
}

// The IRP is cancelled before freeing only if it is still outstanding.
IsoTransfer::~IsoTransfer()
{
    // A transfer still queued would complete into freed memory.
    if (irp != nullptr && !completed)
        IoCancelIrp (irp);
    IoFreeIrp (irp);
}

// Reads each packet's Length bytes from its Offset as little-endian int16 values in packet order;
// a trailing odd byte is ignored.
std::vector<std::int16_t> IsoTransfer::samples()
{
    std::vector<std::int16_t> out;
    auto& t = iso();
    for (ULONG i = 0; i < t.NumberOfPackets; ++i)
        for (ULONG b = 0; b + 1 < t.IsoPacket[i].Length; b += 2)
        {
            const auto* p = buffer.data() + t.IsoPacket[i].Offset + b;
            out.push_back ((std::int16_t) (p[0] | p[1] << 8));
        }
    return out;
}

StreamHarness::StreamHarness (std::uint32_t rate, host::ClockMode mode)
    : bus (mode), headset (std::make_shared<VirtualHeadset>())
{
    pdo = bus.createPhysicalDevice (headset);
    // Sets configuration 1 with a standard request before any interface can be selected.
    requestOut (*headset, 0x00, 0x09, 1, 0);
    playbackPipe = selectStream (HeadsetLayout::playbackInterface);
    capturePipe = selectStream (HeadsetLayout::captureInterface);
    setRate (rate);
}

StreamHarness::~StreamHarness()
{
    bus.deletePhysicalDevice (pdo);
}

// Sends the same class request to both endpoints with the rate as three little-endian bytes; a
// refusal fails the test.
void StreamHarness::setRate (std::uint32_t rate)
{
    for (auto endpoint : {HeadsetLayout::playbackEndpoint, HeadsetLayout::captureEndpoint})
        ASSERT_TRUE (requestOut (*headset, 0x22, 0x01, 0x0100, endpoint, rateBytes (rate)).succeeded());
}

// Sends `urb` down the device stack in a fresh IRP, completes synchronously, and returns the IRP's
// final status.
NTSTATUS StreamHarness::call (PURB urb)
{
    bool done = false;
    auto* own = IoAllocateIrp (pdo->StackSize, FALSE);
    auto* next = IoGetNextIrpStackLocation (own);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine (own, signalDone, &done, TRUE, TRUE, TRUE);
    IoCallDriver (pdo, own);
    const auto status = own->IoStatus.Status;
    EXPECT_TRUE (done) << "control URBs complete at once";
    IoFreeIrp (own);
    return status;
}

USBD_PIPE_HANDLE StreamHarness::selectStream (UCHAR interfaceNumber)
{
    // Room for a select-interface URB with one interface description, and never less than a URB.
    std::vector<std::uint8_t> bytes (std::max<std::size_t> (sizeof (URB), GET_SELECT_INTERFACE_REQUEST_SIZE (1)));
    auto* urb = reinterpret_cast<PURB> (bytes.data());
    urb->UrbHeader.Length = (USHORT) GET_SELECT_INTERFACE_REQUEST_SIZE (1);
    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    auto& info = urb->UrbSelectInterface.Interface;
    info.Length = (USHORT) GET_USBD_INTERFACE_SIZE (1);
    info.InterfaceNumber = interfaceNumber;
    info.AlternateSetting = 1;
    EXPECT_EQ (call (urb), STATUS_SUCCESS);
    // The device fills in the pipe handle for the alternate setting on success.
    return info.Pipes[0].PipeHandle;
}

// Gives each packet a fixed slot of slotBytes, for example offsets 0 and 96 in a 192-byte buffer
// for two 96-byte slots; USBD_SHORT_TRANSFER_OK lets the device fill less than a slot.
std::unique_ptr<IsoTransfer> StreamHarness::capture (ULONG packets, ULONG slotBytes)
{
    auto t = std::make_unique<IsoTransfer> (packets, packets * slotBytes);
    t->iso().PipeHandle = capturePipe;
    t->iso().TransferFlags = USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK | USBD_START_ISO_TRANSFER_ASAP;
    for (ULONG i = 0; i < packets; ++i)
        t->iso().IsoPacket[i].Offset = i * slotBytes;
    return t;
}

// Packs the packets back to back; four packets of 96 samples lie at offsets 0, 192, 384 and 576 in
// a 768-byte buffer, and an empty packet takes no bytes.
std::unique_ptr<IsoTransfer> StreamHarness::playback (const std::vector<std::vector<std::int16_t>>& packets)
{
    ULONG total = 0;
    for (auto& p : packets)
        total += (ULONG) p.size() * 2;
    auto t = std::make_unique<IsoTransfer> ((ULONG) packets.size(), total);
    t->iso().PipeHandle = playbackPipe;
    t->iso().TransferFlags = USBD_START_ISO_TRANSFER_ASAP;
    ULONG offset = 0;
    for (std::size_t i = 0; i < packets.size(); ++i)
    {
        // Each status starts at a non-success value, so a success status read later was set by the
        // device.
        t->iso().IsoPacket[i] = {offset, (ULONG) packets[i].size() * 2, (USBD_STATUS) 0xFFFFFFFF};
        for (auto s : packets[i])
        {
            t->buffer[offset++] = (std::uint8_t) ((std::uint16_t) s & 0xFF);
            t->buffer[offset++] = (std::uint8_t) ((std::uint16_t) s >> 8);
        }
    }
    return t;
}

// Stores the bus and the IRP in the transfer, so completion can stamp the time and the destructor
// can cancel and free the IRP; `cancelledFirst` marks the IRP cancelled before it reaches the
// device.
NTSTATUS StreamHarness::submit (IsoTransfer& transfer, bool cancelledFirst)
{
    transfer.bus = &bus;
    transfer.irp = IoAllocateIrp (pdo->StackSize, FALSE);
    auto* next = IoGetNextIrpStackLocation (transfer.irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = transfer.urb();
    IoSetCompletionRoutine (transfer.irp, recordCompletion, &transfer, TRUE, TRUE, TRUE);
    transfer.irp->Cancel = cancelledFirst;
    return IoCallDriver (pdo, transfer.irp);
}

// Sends a pipe request such as an abort or reset for `pipe` through call; the URB lives on the
// stack because call completes it before returning.
NTSTATUS StreamHarness::pipeRequest (USHORT function, USBD_PIPE_HANDLE pipe)
{
    URB urb{};
    urb.UrbHeader.Length = sizeof (_URB_PIPE_REQUEST);
    urb.UrbHeader.Function = function;
    urb.UrbPipeRequest.PipeHandle = pipe;
    return call (&urb);
}

} // namespace vel::usb::test
