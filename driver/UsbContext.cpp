/*
 * Carries out the driver's USB requests for one headset, each as a URB sent to the physical device
 * object through submitUrb, which blocks on an event set by its completion routine and cancels the
 * request when its time-out runs out. configureDevice reads the device descriptor, then the
 * configuration header, then the whole configuration. It selects the configuration with its
 * interfaces at setting 0, then moves the two streaming interfaces to their streaming setting and
 * keeps their pipe handles in the context. The rate, volume and query routines build class or
 * vendor requests on pool buffers that are freed before they return.
 */
#include "UsbContext.h"
#include "PoolTags.h"

namespace veldrv
{
namespace
{
constexpr ULONG deviceDescriptorLength = sizeof (USB_DEVICE_DESCRIPTOR);
constexpr ULONG configurationHeaderLength = sizeof (USB_CONFIGURATION_DESCRIPTOR);
// Given to every pipe of an interface before the select request goes out.
constexpr ULONG pipeFlagsForStreaming = USBD_PF_ENABLE_RT_THREAD_ACCESS | USBD_PF_MAP_ADD_TRANSFERS;
// Control selectors and recipients sit in the high byte of wValue and wIndex, as the USB audio
// class lays them out: selector 1 and selector 2 in wValue, and for the volume, unit 2 over
// interface 0 in wIndex.
constexpr USHORT samplingFrequencyControl = 0x0100;
constexpr USHORT masterVolumeControl = 0x0200;
constexpr USHORT volumeUnitOnInterface0 = 0x0200;
constexpr UCHAR setCur = 0x01;

// Every synchronous request blocks on an event, which is only allowed below DISPATCH_LEVEL.
bool canIssueRequests() { return KeGetCurrentIrql() < DISPATCH_LEVEL; }

// Returns the status, after telling the debugger when it is a failure.
NTSTATUS reportFailure (UsbContext* usb, NTSTATUS status, const char* request, LONG argument)
{
    // mayLog decides whether this failure may print, and passes back in suppressed how many were
    // held back, so a headset that fails every request still prints only at a limited rate.
    ULONG suppressed = 0;
    if (! NT_SUCCESS (status) && mayLog (usb->requestLog, suppressed))
        DbgPrint ("veldrv: %s request (%ld) failed (status %08x); %lu more failed requests not shown\n", request,
                  (long) argument, (unsigned) status, (unsigned long) suppressed);
    // The status passes through unchanged, so a caller can wrap a request in this call and still
    // return its result.
    return status;
}

NTSTATUS signalDone (PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent (static_cast<PKEVENT> (context), IO_NO_INCREMENT, FALSE);
    // STATUS_MORE_PROCESSING_REQUIRED stops the I/O manager from finishing the IRP, so submitUrb
    // still owns it after the event: it can read the status and free it with IoFreeIrp.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS classRequest (UsbContext* usb, USHORT function, ULONG flags, UCHAR request, USHORT value, USHORT index,
                       const UCHAR* data, ULONG length, ULONG timeoutMs)
{
    // The caller's bytes are copied to a pool buffer that the request owns until submitUrb
    // returns; both allocations are freed on every path.
    auto* buffer = static_cast<PUCHAR> (allocateZeroed (length, usbRequestPoolTag));
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (buffer != nullptr && urb != nullptr)
    {
        RtlCopyMemory (buffer, data, length);
        // Serves class requests as well: function picks the class or vendor recipient, flags gives
        // the direction.
        UsbBuildVendorRequest (urb, function, sizeof (_URB_CONTROL_VENDOR_OR_CLASS_REQUEST), flags, 0, request, value,
                               index, buffer, nullptr, length, nullptr);
        status = submitUrb (usb, urb, timeoutMs);
    }
    if (urb != nullptr)
        ExFreePoolWithTag (urb, usbRequestPoolTag);
    if (buffer != nullptr)
        ExFreePoolWithTag (buffer, usbRequestPoolTag);
    return status;
}

NTSTATUS getDescriptor (UsbContext* usb, UCHAR type, PVOID buffer, ULONG length)
{
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Reads index 0 of the given descriptor type, language 0, straight into the caller's buffer.
    UsbBuildGetDescriptorRequest (urb, sizeof (_URB_CONTROL_DESCRIPTOR_REQUEST), type, 0, 0, buffer, nullptr, length,
                                  nullptr);
    auto status = submitUrb (usb, urb, descriptorTimeoutMs);
    if (NT_SUCCESS (status) && urb->UrbControlDescriptorRequest.TransferBufferLength < length)
        status = STATUS_UNSUCCESSFUL; // a short descriptor cannot be trusted
    ExFreePoolWithTag (urb, usbRequestPoolTag);
    return status;
}

// Each pipe asks for the largest transfer size and the streaming flags.
void preparePipes (PUSBD_INTERFACE_INFORMATION info)
{
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
    {
        info->Pipes[i].MaximumTransferSize = 0xFFFFFFFF;
        info->Pipes[i].PipeFlags = pipeFlagsForStreaming;
    }
}

// Sorts the pipes by endpoint direction into inPipe and outPipe; with two pipes of one direction,
// the last listed wins. Each pipe is reset once, and a failed reset is only reported, never
// returned.
void takePipes (UsbContext* usb, PUSBD_INTERFACE_INFORMATION info)
{
    for (ULONG i = 0; i < info->NumberOfPipes; ++i)
    {
        auto& pipe = info->Pipes[i];
        if (USB_ENDPOINT_DIRECTION_IN (pipe.EndpointAddress))
            usb->inPipe = pipe.PipeHandle;
        else
            usb->outPipe = pipe.PipeHandle;
        reportFailure (usb, resetPipe (usb, pipe.PipeHandle), "pipe reset for endpoint", pipe.EndpointAddress);
    }
}

// Moves one interface to an alternate setting of the selected configuration. The URB is sized from
// that setting's endpoint count, so two endpoints give room for two pipe entries. A setting
// missing from the configuration fails before anything is sent.
NTSTATUS selectInterface (UsbContext* usb, PUSB_CONFIGURATION_DESCRIPTOR configuration, USBD_CONFIGURATION_HANDLE handle,
                          UCHAR interfaceNumber, UCHAR alternateSetting)
{
    auto* descriptor = USBD_ParseConfigurationDescriptorEx (configuration, configuration, interfaceNumber,
                                                            alternateSetting, -1, -1, -1);
    if (descriptor == nullptr)
        return STATUS_UNSUCCESSFUL;

    const auto size = GET_SELECT_INTERFACE_REQUEST_SIZE (descriptor->bNumEndpoints);
    auto* urb = static_cast<PURB> (allocateZeroed (size, usbRequestPoolTag));
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    urb->UrbHeader.Function = URB_FUNCTION_SELECT_INTERFACE;
    urb->UrbHeader.Length = (USHORT) size;
    urb->UrbSelectInterface.ConfigurationHandle = handle;
    auto* info = &urb->UrbSelectInterface.Interface;
    info->Length = (USHORT) GET_USBD_INTERFACE_SIZE (descriptor->bNumEndpoints);
    info->InterfaceNumber = interfaceNumber;
    info->AlternateSetting = alternateSetting;
    info->NumberOfPipes = descriptor->bNumEndpoints;
    preparePipes (info);

    // The bus fills in the pipe handles, which takePipes reads before the URB is freed.
    auto status = submitUrb (usb, urb, configurationTimeoutMs);
    if (NT_SUCCESS (status))
        takePipes (usb, info);
    ExFreePoolWithTag (urb, usbRequestPoolTag);
    return status;
}
} // namespace

UsbContext* createUsbContext (DeviceState* owner)
{
    PAGED_CODE();
    // Starts zeroed, with no device objects, no pipes and not configured; submitUrb refuses every
    // request while physicalDeviceObject is null.
    auto* usb = allocateZeroed<UsbContext> (statePoolTag);
    if (usb != nullptr)
    {
        usb->owner = owner;
        initializeLogLimiter (usb->requestLog);
    }
    return usb;
}

void destroyUsbContext (UsbContext* usb)
{
    PAGED_CODE();
    if (usb != nullptr)
        ExFreePoolWithTag (usb, statePoolTag);
}

NTSTATUS submitUrb (UsbContext* usb, PURB urb, ULONG timeoutMs)
{
    if (! canIssueRequests() || usb->physicalDeviceObject == nullptr)
        return STATUS_INVALID_DEVICE_STATE;

    // One stack location more than the bus needs, as for the streaming IRPs.
    auto* irp = IoAllocateIrp ((CCHAR) (usb->physicalDeviceObject->StackSize + 1), FALSE);
    if (irp == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    KEVENT done;
    // The event lives on this stack; once the IRP is pending, no path returns before the
    // completion routine has set it.
    KeInitializeEvent (&done, NotificationEvent, FALSE);

    auto* next = IoGetNextIrpStackLocation (irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    IoSetCompletionRoutine (irp, signalDone, &done, TRUE, TRUE, TRUE);

    // Any result other than STATUS_PENDING means the completion routine has already run and the
    // status is final.
    if (IoCallDriver (usb->physicalDeviceObject, irp) == STATUS_PENDING)
    {
        LARGE_INTEGER timeout;
        // Negative means relative, in 100 ns units: 1000 ms becomes -10,000,000.
        timeout.QuadPart = -(LONGLONG) timeoutMs * 10000;
        if (KeWaitForSingleObject (&done, Executive, KernelMode, FALSE, &timeout) == STATUS_TIMEOUT)
        {
            // The second wait has no limit, because the IRP cannot be freed while the bus still
            // holds it.
            IoCancelIrp (irp);
            KeWaitForSingleObject (&done, Executive, KernelMode, FALSE, nullptr);
        }
    }

    const auto status = irp->IoStatus.Status;
    IoFreeIrp (irp);
    return status;
}

NTSTATUS resetPipe (UsbContext* usb, USBD_PIPE_HANDLE pipe)
{
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    // Resets the pipe and clears an endpoint stall in one synchronous request.
    urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
    urb->UrbHeader.Length = sizeof (_URB_PIPE_REQUEST);
    urb->UrbPipeRequest.PipeHandle = pipe;
    auto status = submitUrb (usb, urb, pipeResetTimeoutMs);
    ExFreePoolWithTag (urb, usbRequestPoolTag);
    return status;
}

NTSTATUS abortPipe (UsbContext* usb, USBD_PIPE_HANDLE pipe)
{
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    if (urb == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    urb->UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb->UrbHeader.Length = sizeof (_URB_PIPE_REQUEST);
    urb->UrbPipeRequest.PipeHandle = pipe;
    auto status = submitUrb (usb, urb, pipeResetTimeoutMs);
    ExFreePoolWithTag (urb, usbRequestPoolTag);
    return status;
}

NTSTATUS configureDevice (UsbContext* usb)
{
    PAGED_CODE();
    USB_DEVICE_DESCRIPTOR device {};
    auto status = getDescriptor (usb, USB_DEVICE_DESCRIPTOR_TYPE, &device, deviceDescriptorLength);
    if (! NT_SUCCESS (status))
        return status;
    WriteUShortNoFence (&usb->idVendor, device.idVendor);
    WriteUShortNoFence (&usb->idProduct, device.idProduct);

    USB_CONFIGURATION_DESCRIPTOR header {};
    // The 9-byte header is read first only to learn wTotalLength; the whole configuration is then
    // read into a buffer of exactly that size.
    status = getDescriptor (usb, USB_CONFIGURATION_DESCRIPTOR_TYPE, &header, configurationHeaderLength);
    if (! NT_SUCCESS (status))
        return status;
    // A total smaller than the header itself cannot describe a configuration, so it is refused
    // before anything is allocated.
    if (header.wTotalLength < configurationHeaderLength)
        return STATUS_UNSUCCESSFUL;

    auto* configuration = static_cast<PUSB_CONFIGURATION_DESCRIPTOR> (allocateZeroed (header.wTotalLength, usbRequestPoolTag));
    if (configuration == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    status = getDescriptor (usb, USB_CONFIGURATION_DESCRIPTOR_TYPE, configuration, header.wTotalLength);
    // The device may not change its mind between the two reads; one that does is not trusted.
    if (NT_SUCCESS (status) && configuration->wTotalLength != header.wTotalLength)
        status = STATUS_UNSUCCESSFUL;

    // Every interface at alternate setting 0; the list ends with an empty entry.
    constexpr ULONG interfaceListEntries = 8;
    // At most seven interfaces are listed, which leaves the eighth entry zeroed as the terminator.
    // An interface number with no setting-0 descriptor is skipped.
    USBD_INTERFACE_LIST_ENTRY list[interfaceListEntries] {};
    ULONG listed = 0;
    if (NT_SUCCESS (status))
    {
        for (UCHAR number = 0; number < configuration->bNumInterfaces && listed + 1 < interfaceListEntries; ++number)
            if (auto* descriptor = USBD_ParseConfigurationDescriptorEx (configuration, configuration, number, 0, -1, -1, -1))
                list[listed++].InterfaceDescriptor = descriptor;
        if (listed == 0)
            status = STATUS_UNSUCCESSFUL;
    }

    PURB select = nullptr;
    if (NT_SUCCESS (status))
    {
        // USBD_CreateConfigurationRequestEx allocates the URB from pool itself, so it is freed
        // without this driver's tag.
        select = USBD_CreateConfigurationRequestEx (configuration, list);
        status = select != nullptr ? submitUrb (usb, select, configurationTimeoutMs) : STATUS_INSUFFICIENT_RESOURCES;
    }

    if (NT_SUCCESS (status))
    {
        const auto handle = select->UrbSelectConfiguration.ConfigurationHandle;
        // Set as soon as the configuration is selected, even if a later interface selection fails.
        usb->configured = true;
        // The update loader of a headset without its audio firmware has one interface and no streams.
        if (configuration->bNumInterfaces <= playbackInterface)
        {
            // Only a configuration of exactly one interface gets here, because none fails earlier.
            // limitedMode makes startStreaming return at once, and only the control interface is
            // selected, at setting 0.
            WriteBooleanNoFence (&usb->limitedMode, TRUE);
            status = selectInterface (usb, configuration, handle, controlInterface, 0);
        }
        else
        {
            // Both streaming interfaces are tried even when the first fails; the playback status
            // wins, so a failed playback selection hides the capture result.
            status = selectInterface (usb, configuration, handle, playbackInterface, streamingAlternateSetting);
            auto second = selectInterface (usb, configuration, handle, captureInterface, streamingAlternateSetting);
            if (NT_SUCCESS (status))
                status = second;
        }
    }

    if (select != nullptr)
        ExFreePool (select);
    ExFreePoolWithTag (configuration, usbRequestPoolTag);
    return status;
}

NTSTATUS sendSampleRate (UsbContext* usb, ULONG rate)
{
    // Three little-endian bytes: 48000 = 0x00BB80 goes out as 80 BB 00, with SET_CUR to both
    // streaming endpoints.
    const UCHAR data[3] = { (UCHAR) rate, (UCHAR) (rate >> 8), (UCHAR) (rate >> 16) };
    auto status = classRequest (usb, URB_FUNCTION_CLASS_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, setCur,
                                samplingFrequencyControl, playbackEndpoint, data, sizeof (data), classRequestTimeoutMs);
    auto second = classRequest (usb, URB_FUNCTION_CLASS_ENDPOINT, USBD_TRANSFER_DIRECTION_OUT, setCur,
                                samplingFrequencyControl, captureEndpoint, data, sizeof (data), classRequestTimeoutMs);
    reportFailure (usb, status, "headphone sample rate", (LONG) rate);
    reportFailure (usb, second, "microphone sample rate", (LONG) rate);
    // Both requests are always sent and each failure is reported; the headphone failure is
    // returned first, otherwise the microphone result.
    return NT_SUCCESS (status) ? second : status;
}

NTSTATUS sendHardwareVolume (UsbContext* usb, ULONG value)
{
    // Only the low 16 bits go out, little-endian: 0xFF00, which is -256 or -1 dB, is sent as 00
    // FF.
    const UCHAR data[2] = { (UCHAR) value, (UCHAR) (value >> 8) };
    return reportFailure (usb,
                          classRequest (usb, URB_FUNCTION_CLASS_INTERFACE, USBD_TRANSFER_DIRECTION_OUT, setCur,
                                        masterVolumeControl, volumeUnitOnInterface0, data, sizeof (data), classRequestTimeoutMs),
                          "hardware volume", (LONG) value); // 1/256 dB
}

// deviceToHost matters only for a descriptor read; class and vendor functions pass in either
// direction.
bool isPermittedUserRequest (USHORT function, bool deviceToHost)
{
    switch (function)
    {
        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
            return true;
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
            return deviceToHost;
        default:
            return false;
    }
}

NTSTATUS queryDevice (UsbContext* usb, USHORT function, UCHAR request, USHORT value, USHORT index, UCHAR (&reply)[64])
{
    // Zeroed first, so a refused, failed or short request leaves zeros after whatever was
    // received.
    RtlZeroMemory (reply, sizeof (reply));
    if (! isPermittedUserRequest (function, true))
        return STATUS_INVALID_DEVICE_REQUEST;
    auto* buffer = static_cast<PUCHAR> (allocateZeroed (sizeof (reply), usbRequestPoolTag));
    auto* urb = allocateZeroed<URB> (usbRequestPoolTag);
    NTSTATUS status = STATUS_INSUFFICIENT_RESOURCES;
    if (buffer != nullptr && urb != nullptr)
    {
        UsbBuildVendorRequest (urb, function, sizeof (_URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                               USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, request, value, index, buffer,
                               nullptr, sizeof (reply), nullptr);
        // USBD_SHORT_TRANSFER_OK lets the device answer with fewer than 64 bytes.
        // TransferBufferLength then holds the count, and the copy is capped at 64.
        status = reportFailure (usb, submitUrb (usb, urb, classRequestTimeoutMs), "device query", request);
        if (NT_SUCCESS (status))
        {
            auto received = urb->UrbControlVendorClassRequest.TransferBufferLength;
            RtlCopyMemory (reply, buffer, received < sizeof (reply) ? received : sizeof (reply));
        }
    }
    if (urb != nullptr)
        ExFreePoolWithTag (urb, usbRequestPoolTag);
    if (buffer != nullptr)
        ExFreePoolWithTag (buffer, usbRequestPoolTag);
    return status;
}

} // namespace veldrv
