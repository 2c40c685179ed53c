/*
 * Acts as a kernel-mode client of the driver's kernel streaming filter. It builds property, pin
 * and node requests as byte buffers, sends them as IRPs straight down the device stack, and waits
 * for each to complete. KsFilter finds the render interface that is not the control one, opens a
 * file object on it with IRP_MJ_CREATE, and serves as the target for property calls and pin
 * creation. KsPin opens a pin file related to the filter's file, drives its state and position
 * properties, and queues stream frames that complete asynchronously. Each IRP carries a
 * HostIrpOwner whose irpCompleted records the result and frees the IRP.
 */
#include "KsStreamClient.h"

#include <platform/kernel/src/KsPrivate.h>

#include <vel/KernelHost.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace vel::drivertest
{
namespace
{
// Waits for one IRP issued from here and frees it. Allocated per request and leaked when the
// request never completes, so a late completion finds it alive.
struct IrpWaiter final : kernel::HostIrpOwner
{
    std::mutex lock;
    std::condition_variable changed;
    // done is the predicate wait() checks, so a spurious wake-up of the condition variable cannot
    // end the wait early; status and information are read only after done is set.
    bool done = false;
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;

    void irpCompleted (PIRP irp) override
    {
        {
            std::lock_guard<std::mutex> guard (lock);
            status = irp->IoStatus.Status;
            information = irp->IoStatus.Information;
            done = true;
        }
        // The IRP is freed after its results are copied out. The notify comes after the lock is
        // released, so the woken thread can take the lock at once.
        IoFreeIrp (irp);
        changed.notify_all();
    }

    bool wait()
    {
        std::unique_lock<std::mutex> guard (lock);
        // False when ten seconds pass without irpCompleted.
        return changed.wait_for (guard, std::chrono::seconds (10), [this] { return done; });
    }
};

// Sends an IRP down the stack from kernel mode and waits for it.
KsReply call (PDEVICE_OBJECT target, UCHAR major, PFILE_OBJECT file,
              const std::function<void (PIRP, PIO_STACK_LOCATION)>& fill)
{
    // The IRP is sized to the target's stack depth. Its next stack location is the one the target
    // sees, so that is the one filled.
    auto* irp = IoAllocateIrp (target->StackSize, FALSE);
    if (irp == nullptr)
        return {STATUS_INSUFFICIENT_RESOURCES};
    auto* waiter = new IrpWaiter;
    // Registering the waiter sends the completion to irpCompleted, which frees the IRP, so this
    // function never frees it itself.
    kernel::setHostIrpOwner (irp, waiter);
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    auto* stack = IoGetNextIrpStackLocation (irp);
    stack->MajorFunction = major;
    stack->FileObject = file;
    // fill sets whatever parameters the major code needs; an empty function leaves only the major
    // code and file.
    if (fill)
        fill (irp, stack);
    // The returned status is ignored: pending or not, the result is read from the waiter once it
    // completes.
    IoCallDriver (target, irp);
    if (!waiter->wait())
    {
        ADD_FAILURE() << "request " << (int) major << " did not complete";
        return {};
    }
    // data stays empty here; deviceControl fills it from its own buffer.
    KsReply reply{waiter->status, waiter->information, {}};
    delete waiter;
    return reply;
}

KsReply deviceControl (PDEVICE_OBJECT target, FILE_OBJECT& file, const Bytes& request, std::size_t dataLength,
                       const Bytes& data)
{
    // A copy, so the driver gets a writable input buffer that lives for the whole call.
    auto input = request;
    Bytes output (dataLength, 0);
    // The output is dataLength bytes, prefilled from data and zero-padded; a 4-byte state sent
    // with dataLength 4 fills it exactly, and data longer than dataLength is cut off.
    std::copy_n (data.begin(), std::min (data.size(), output.size()), output.begin());
    auto reply = call (target, IRP_MJ_DEVICE_CONTROL, &file,
                       [&] (PIRP irp, PIO_STACK_LOCATION stack)
                       {
                           // The property IOCTL here passes the input through Type3InputBuffer and
                           // the output through UserBuffer; a zero-length output gives a null
                           // pointer.
                           irp->UserBuffer = output.empty() ? nullptr : output.data();
                           stack->Parameters.DeviceIoControl.IoControlCode = IOCTL_KS_PROPERTY;
                           stack->Parameters.DeviceIoControl.InputBufferLength = (ULONG) input.size();
                           stack->Parameters.DeviceIoControl.OutputBufferLength = (ULONG) output.size();
                           stack->Parameters.DeviceIoControl.Type3InputBuffer = input.data();
                       });
    // The whole output buffer comes back, including bytes past the count the driver reported in
    // information.
    reply.data = std::move (output);
    return reply;
}
} // namespace

//==============================================================================
struct StreamFrame final : kernel::HostIrpOwner
{
    // header.Data is pointed into samples by queue, so samples must not be resized after that.
    KSSTREAM_HEADER header{};
    std::vector<std::int16_t> samples;
    // Atomic because the completion runs on a driver thread while the test thread reads done and
    // status.
    std::atomic<bool> done{false};
    std::atomic<NTSTATUS> status{STATUS_PENDING};

    void irpCompleted (PIRP irp) override
    {
        // status is stored before done, both sequentially consistent, so a reader that sees done
        // also sees the final status.
        status = irp->IoStatus.Status;
        IoFreeIrp (irp);
        done = true;
    }
};

// Serialises a KSPROPERTY and appends tail; pinRequest does the same with a KSP_PIN carrying the
// pin id and a zero reserved field.
Bytes propertyRequest (const GUID& set, ULONG id, ULONG flags, const Bytes& tail)
{
    auto bytes = bytesOf (KSPROPERTY{set, id, flags});
    bytes.insert (bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes pinRequest (const GUID& set, ULONG id, ULONG flags, ULONG pinId, const Bytes& tail)
{
    auto bytes = bytesOf (KSP_PIN{{set, id, flags}, pinId, 0});
    bytes.insert (bytes.end(), tail.begin(), tail.end());
    return bytes;
}

Bytes nodeChannelRequest (ULONG id, ULONG flags, ULONG nodeId, LONG channel)
{
    KSNODEPROPERTY_AUDIO_CHANNEL request{};
    // The topology flag is added to the caller's flags so the request is read as a node property
    // carrying a node id and a channel.
    request.NodeProperty.Property = {KSPROPSETID_Audio, id, flags | KSPROPERTY_TYPE_TOPOLOGY};
    request.NodeProperty.NodeId = nodeId;
    request.Channel = channel;
    return bytesOf (request);
}

KSDATARANGE_AUDIO audioRange (ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate)
{
    KSDATARANGE_AUDIO range{};
    range.DataRange.FormatSize = sizeof (KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    range.MaximumChannels = maxChannels;
    range.MinimumBitsPerSample = minBits;
    range.MaximumBitsPerSample = maxBits;
    range.MinimumSampleFrequency = minRate;
    range.MaximumSampleFrequency = maxRate;
    return range;
}

//==============================================================================
KsFilter::KsFilter()
{
    // Each match overwrites the previous one, so the last enabled render interface without the
    // control reference string is the one opened.
    for (auto& record : kernel::deviceInterfaces())
        if (record.enabled && record.category == KSCATEGORY_RENDER &&
            record.referenceString != std::wstring (channel::controlReferenceString))
        {
            // IoGetAttachedDeviceReference returns the top of the stack above the physical device,
            // so requests enter the stack at its top.
            device = IoGetAttachedDeviceReference (record.physicalDeviceObject);
            reference = record.referenceString;
        }
    if (device == nullptr)
    {
        ADD_FAILURE() << "the headset published no audio filter";
        return;
    }

    // fileName must outlive file, since FileName.Buffer points into its storage.
    fileName = L"\\" + reference;
    file.Type = 5;
    file.Size = sizeof (FILE_OBJECT);
    file.DeviceObject = device;
    file.FileName.Buffer = fileName.data();
    // UNICODE_STRING lengths count bytes, not characters.
    file.FileName.Length = (USHORT) (fileName.size() * sizeof (WCHAR));
    file.FileName.MaximumLength = file.FileName.Length;
    const auto reply = call (device, IRP_MJ_CREATE, &file, {});
    open = NT_SUCCESS (reply.status);
    if (!open)
        ADD_FAILURE() << "opening the audio filter failed: " << statusText (reply.status);
}

KsFilter::~KsFilter()
{
    // A filter that never opened gets no cleanup or close.
    if (!open)
        return;
    // Cleanup, then close, the order in which the I/O manager sends them when the last handle
    // goes.
    call (device, IRP_MJ_CLEANUP, &file, {});
    call (device, IRP_MJ_CLOSE, &file, {});
}

const KSFILTER_DESCRIPTOR* KsFilter::descriptor()
{
    // Windows would answer this through the topology property set, which the stand-in leaves out.
    auto* filter = kernel::ks::filterFromFile (&file);
    return filter != nullptr ? filter->filter.Descriptor : nullptr;
}

KsReply KsFilter::property (const Bytes& request, std::size_t dataLength, const Bytes& data)
{
    return deviceControl (device, file, request, dataLength, data);
}

KsReply KsFilter::intersect (ULONG pinId, const KSDATARANGE_AUDIO& callerRange, std::size_t dataLength)
{
    // The caller's range is wrapped in a KSMULTIPLE_ITEM whose Size counts the header itself plus
    // the one range, with Count 1.
    auto ranges = bytesOf (KSMULTIPLE_ITEM{(ULONG) (sizeof (KSMULTIPLE_ITEM) + sizeof (callerRange)), 1});
    const auto range = bytesOf (callerRange);
    ranges.insert (ranges.end(), range.begin(), range.end());
    return property (pinRequest (KSPROPSETID_Pin, KSPROPERTY_PIN_DATAINTERSECTION, KSPROPERTY_TYPE_GET, pinId, ranges),
                     dataLength);
}

std::unique_ptr<KsPin> KsFilter::createPin (ULONG pinId, ULONG rate, NTSTATUS* status)
{
    KSPIN_CONNECT connect{};
    connect.Interface = {KSINTERFACESETID_Standard, 0, 0};
    connect.PinId = pinId;

    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
    format.DataFormat.FormatSize = sizeof (format);
    // One sample here is a stereo frame: two 16-bit channels make 4 bytes, which is also the block
    // align, and the byte rate is rate times 4, e.g. 192000 at 48000 Hz.
    format.DataFormat.SampleSize = 4;
    format.DataFormat.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    format.DataFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    format.DataFormat.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    auto& wave = format.WaveFormatExt;
    wave.Format = {WAVE_FORMAT_EXTENSIBLE, 2, rate, rate * 4, 4, 16, 22};
    wave.Samples.wValidBitsPerSample = 16;
    wave.dwChannelMask = KSAUDIO_SPEAKER_STEREO;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;

    // The create request is the KSPIN_CONNECT followed directly by the data format.
    auto request = bytesOf (connect);
    const auto formatBytes = bytesOf (format);
    request.insert (request.end(), formatBytes.begin(), formatBytes.end());

    auto pin = std::make_unique<KsPin> (*this, pinId);
    const auto result = pin->create (request);
    if (status != nullptr)
        *status = result;
    // A pin whose create failed is destroyed here, and its destructor closes nothing because
    // created stays false.
    return NT_SUCCESS (result) ? std::move (pin) : nullptr;
}

//==============================================================================
KsPin::KsPin (KsFilter& filter, ULONG id) : owner (filter), pinId (id)
{
    file.Type = 5;
    file.Size = sizeof (FILE_OBJECT);
    // RelatedFileObject ties the pin's file to the open filter's file.
    file.DeviceObject = filter.target();
    file.RelatedFileObject = &filter.fileObject();
}

KsPin::~KsPin()
{
    if (!created)
        return;
    call (owner.target(), IRP_MJ_CLEANUP, &file, {});
    call (owner.target(), IRP_MJ_CLOSE, &file, {});
    // Frames are kept until now so their buffers outlive the driver's use; after close, each one
    // should have been completed by the driver.
    for (auto& frame : frames)
        EXPECT_TRUE (frame->done) << "a frame of pin " << pinId << " is still with the driver after close";
}

NTSTATUS KsPin::create (const Bytes& connect)
{
    auto request = connect;
    const auto reply =
        call (owner.target(), IRP_MJ_CREATE, &file,
              [&] (PIRP, PIO_STACK_LOCATION stack) { stack->Parameters.Others.Argument1 = request.data(); });
    created = NT_SUCCESS (reply.status);
    return reply.status;
}

NTSTATUS KsPin::setState (KSSTATE state)
{
    // SET passes the new state as the 4-byte data in the output buffer.
    return property (propertyRequest (KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_SET),
                     sizeof (KSSTATE), bytesOf (state))
        .status;
}

KSSTATE KsPin::state()
{
    const auto reply = property (
        propertyRequest (KSPROPSETID_Connection, KSPROPERTY_CONNECTION_STATE, KSPROPERTY_TYPE_GET), sizeof (KSSTATE));
    EXPECT_EQ (reply.status, STATUS_SUCCESS);
    return valueAt<KSSTATE> (reply.data);
}

KsReply KsPin::property (const Bytes& request, std::size_t dataLength, const Bytes& data)
{
    return deviceControl (owner.target(), file, request, dataLength, data);
}

ULONGLONG KsPin::position()
{
    const auto reply = property (propertyRequest (KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, KSPROPERTY_TYPE_GET),
                                 sizeof (KSAUDIO_POSITION));
    EXPECT_EQ (reply.status, STATUS_SUCCESS);
    // PlayOffset is the position the driver reports for the pin.
    return valueAt<KSAUDIO_POSITION> (reply.data).PlayOffset;
}

NTSTATUS KsPin::write (const std::vector<std::int16_t>& stereo)
{
    auto frame = std::make_unique<StreamFrame>();
    frame->samples = stereo;
    // FrameExtent and DataUsed are byte counts, two bytes per sample; for a write both equal the
    // whole payload.
    frame->header.FrameExtent = frame->header.DataUsed = (ULONG) (stereo.size() * 2);
    return queue (std::move (frame), IOCTL_KS_WRITE_STREAM);
}

NTSTATUS KsPin::read (std::size_t bytes)
{
    auto frame = std::make_unique<StreamFrame>();
    // A read frame starts zeroed with DataUsed 0; capturedSamples takes only the first DataUsed
    // bytes, so the DataUsed a completed frame holds decides how much of it counts.
    frame->samples.assign (bytes / 2, 0);
    frame->header.FrameExtent = (ULONG) bytes;
    return queue (std::move (frame), IOCTL_KS_READ_STREAM);
}

NTSTATUS KsPin::queue (std::unique_ptr<StreamFrame> frame, ULONG controlCode)
{
    frame->header.Size = sizeof (KSSTREAM_HEADER);
    frame->header.Data = frame->samples.data();

    auto* irp = IoAllocateIrp (owner.target()->StackSize, FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // The frame gets the completion and frees the IRP, so no one else must free it.
    kernel::setHostIrpOwner (irp, frame.get());
    irp->RequestorMode = KernelMode;
    irp->IoStatus.Status = STATUS_SUCCESS;
    // The stream IOCTL takes the KSSTREAM_HEADER through UserBuffer, with its size as the output
    // length.
    irp->UserBuffer = &frame->header;
    auto* stack = IoGetNextIrpStackLocation (irp);
    stack->MajorFunction = IRP_MJ_DEVICE_CONTROL;
    stack->FileObject = &file;
    stack->Parameters.DeviceIoControl.IoControlCode = controlCode;
    stack->Parameters.DeviceIoControl.OutputBufferLength = sizeof (KSSTREAM_HEADER);

    auto* raw = frame.get();
    // The frame is stored before IoCallDriver, since the completion may run on another thread at
    // any moment and must find the frame alive.
    frames.push_back (std::move (frame));
    const auto status = IoCallDriver (owner.target(), irp);
    // STATUS_PENDING while the frame has not completed, even if the driver returned something
    // else; once done, the status the frame recorded is returned.
    return status == STATUS_PENDING || !raw->done ? STATUS_PENDING : raw->status.load();
}

std::size_t KsPin::completedFrames() const
{
    std::size_t n = 0;
    // Only frames that completed with success count; failed ones and those still with the driver
    // do not.
    for (auto& frame : frames)
        n += frame->done && NT_SUCCESS (frame->status) ? 1 : 0;
    return n;
}

std::vector<std::int16_t> KsPin::capturedSamples() const
{
    std::vector<std::int16_t> samples;
    for (auto& frame : frames)
        if (frame->done && NT_SUCCESS (frame->status))
            samples.insert (samples.end(), frame->samples.begin(), frame->samples.begin() + frame->header.DataUsed / 2);
    return samples;
}

PKSPIN KsPin::ksPin()
{
    auto* pin = kernel::ks::pinFromFile (&file);
    return pin != nullptr ? &pin->pin : nullptr;
}

} // namespace vel::drivertest
