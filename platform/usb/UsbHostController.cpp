/*
 * Serves as the bus driver behind the headset's physical device objects, each of whose device
 * extension holds a pointer to a PhysicalDeviceContext with the headset, its pipe records and its
 * scheduler stream. Internal device-control IRPs carrying URBs reach dispatchInternalControl,
 * which sends isochronous transfers and pipe aborts to the IsochronousScheduler and turns every
 * other URB, through submit and control, into a setup packet the headset answers on the calling
 * thread. outcomeOf turns the headset's ControlResult into a USBD status and an NTSTATUS; a
 * timeout leaves the IRP pending until it is cancelled. Pipe handles are addresses of PipeRecord
 * objects owned by the context and filled in when a configuration or interface is selected. The
 * destructor stops the clock before deleting devices, so no stream event reaches a context that is
 * being freed.
 */
#include "UsbHostController.h"

#include "IsochronousScheduler.h"

#include <vector>

namespace vel::host
{
namespace
{
using usb::ControlStatus;
using usb::SetupPacket;

// Its address is the USBD_PIPE_HANDLE given to the function driver; only the endpoint address is
// kept, while packet size, interval and type go straight into the caller's USBD_PIPE_INFORMATION.
struct PipeRecord
{
    UCHAR endpointAddress;
};

struct PhysicalDeviceContext
{
    std::shared_ptr<usb::VirtualHeadset> headset;
    // Guards only the pipes map; the headset has a lock of its own.
    std::mutex lock;
    // Keyed by endpoint address, so selecting a configuration or interface again reuses the same
    // record and a handle given out earlier stays valid until the context is deleted.
    std::map<UCHAR, std::unique_ptr<PipeRecord>> pipes;
    // Only its address is used, as the ConfigurationHandle returned from SELECT_CONFIGURATION.
    UCHAR configurationHandle = 1;
    IsochronousScheduler* scheduler = nullptr;
    IsochronousScheduler::Device* streams = nullptr;
};

// The extension is sized in createPhysicalDevice to hold just this pointer.
PhysicalDeviceContext* contextOf (PDEVICE_OBJECT pdo)
{
    return *static_cast<PhysicalDeviceContext**> (pdo->DeviceExtension);
}

// Completion is raised to DISPATCH_LEVEL so completion routines run at the IRQL a real controller
// would complete them at; the status is returned so dispatch routines can pass it straight back.
NTSTATUS completeAtDispatch (PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    KIRQL irql;
    KeRaiseIrql (DISPATCH_LEVEL, &irql);
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    KeLowerIrql (irql);
    return status;
}

// A request the device never answers waits until the caller gives up and cancels it.
void cancelHungTransfer (PDEVICE_OBJECT, PIRP irp)
{
    // The cancel spin lock must be released first; the URB is checked for null before its status
    // is set.
    IoReleaseCancelSpinLock (irp->CancelIrql);
    if (auto* urb = static_cast<PURB> (IoGetCurrentIrpStackLocation (irp)->Parameters.Others.Argument1))
        urb->UrbHeader.Status = USBD_STATUS_CANCELED;
    completeAtDispatch (irp, STATUS_CANCELLED);
}

struct TransferOutcome
{
    USBD_STATUS usbd;
    NTSTATUS status;
    bool hang;
};

// A timeout is the only outcome that sets hang. An error is split by whether the headset was
// plugged when submit sampled it: still plugged means not responding, unplugged means the device
// is gone.
TransferOutcome outcomeOf (const usb::ControlResult& result, bool plugged)
{
    switch (result.status)
    {
        case ControlStatus::ok:
            return {USBD_STATUS_SUCCESS, STATUS_SUCCESS, false};
        case ControlStatus::stall:
            return {USBD_STATUS_STALL_PID, STATUS_UNSUCCESSFUL, false};
        case ControlStatus::timeout:
            return {USBD_STATUS_DEV_NOT_RESPONDING, STATUS_IO_TIMEOUT, true};
        case ControlStatus::error:
            break;
    }
    return plugged ? TransferOutcome{USBD_STATUS_DEV_NOT_RESPONDING, STATUS_UNSUCCESSFUL, false}
                   : TransferOutcome{USBD_STATUS_DEVICE_GONE, STATUS_DEVICE_NOT_CONNECTED, false};
}

usb::ControlResult control (PhysicalDeviceContext& device, UCHAR requestType, UCHAR request, USHORT value, USHORT index,
                            PVOID buffer, ULONG length)
{
    // wLength is 16 bits, so a longer buffer is clamped: a TransferBufferLength of 70000 is sent
    // as 65535.
    SetupPacket setup{requestType, request, value, index, (std::uint16_t) (length > 0xFFFF ? 0xFFFF : length)};
    // A null buffer gives an empty data span; the headset then fails any host-to-device request
    // whose wLength is above zero.
    std::span<std::uint8_t> data (static_cast<std::uint8_t*> (buffer), buffer != nullptr ? setup.wLength : 0);
    return device.headset->control (setup, data);
}

// Fills the pipes of one interface from the endpoint descriptors that follow it.
bool describeInterface (PhysicalDeviceContext& device, PUSB_CONFIGURATION_DESCRIPTOR configuration,
                        PUSBD_INTERFACE_INFORMATION info)
{
    // The three -1 arguments leave class, subclass and protocol unmatched, so only the interface
    // number and alternate setting choose the descriptor.
    auto* descriptor = USBD_ParseConfigurationDescriptorEx (configuration, configuration, info->InterfaceNumber,
                                                            info->AlternateSetting, -1, -1, -1);
    if (descriptor == nullptr)
        return false;

    info->Class = descriptor->bInterfaceClass;
    info->SubClass = descriptor->bInterfaceSubClass;
    info->Protocol = descriptor->bInterfaceProtocol;
    // The handle points into whatever configuration copy was passed in.
    info->InterfaceHandle = descriptor;
    // How many pipe entries the caller's structure has room for: a Length covering the header and
    // two USBD_PIPE_INFORMATION entries gives 2, and an interface with three endpoints then fails.
    const auto capacity =
        (info->Length - (ULONG) offsetof (USBD_INTERFACE_INFORMATION, Pipes)) / sizeof (USBD_PIPE_INFORMATION);
    if (descriptor->bNumEndpoints > capacity)
        return false;
    info->NumberOfPipes = descriptor->bNumEndpoints;

    auto* p = reinterpret_cast<PUCHAR> (descriptor) + descriptor->bLength;
    auto* end = reinterpret_cast<PUCHAR> (configuration) + configuration->wTotalLength;
    ULONG found = 0;
    // Each step needs a descriptor of at least 2 bytes that fits inside wTotalLength;
    // class-specific descriptors are skipped, and the next interface descriptor ends the walk so
    // endpoints of another alternate are never taken.
    while (found < info->NumberOfPipes && p + 2 <= end && p[0] >= 2 && p + p[0] <= end)
    {
        if (p[1] == USB_INTERFACE_DESCRIPTOR_TYPE)
            break;
        if (p[1] == USB_ENDPOINT_DESCRIPTOR_TYPE && p[0] >= sizeof (USB_ENDPOINT_DESCRIPTOR))
        {
            auto* endpoint = reinterpret_cast<PUSB_ENDPOINT_DESCRIPTOR> (p);
            auto& pipe = info->Pipes[found++];
            pipe.EndpointAddress = endpoint->bEndpointAddress;
            pipe.MaximumPacketSize = endpoint->wMaxPacketSize;
            pipe.Interval = endpoint->bInterval;
            // The low two bits of bmAttributes are the transfer type, numbered as USBD_PIPE_TYPE
            // is: 0 control, 1 isochronous, 2 bulk, 3 interrupt.
            pipe.PipeType = (USBD_PIPE_TYPE) (endpoint->bmAttributes & 0x03);
            std::lock_guard<std::mutex> lock (device.lock);
            auto& record = device.pipes[endpoint->bEndpointAddress];
            if (record == nullptr)
                record = std::make_unique<PipeRecord> (PipeRecord{endpoint->bEndpointAddress});
            pipe.PipeHandle = record.get();
        }
        p += p[0];
    }
    // Fewer endpoint descriptors than bNumEndpoints before the next interface or the end means
    // failure.
    return found == info->NumberOfPipes;
}

// A handle is matched against each record's address rather than dereferenced, so an unknown or
// stale handle yields null.
const PipeRecord* findPipe (PhysicalDeviceContext& device, USBD_PIPE_HANDLE handle)
{
    std::lock_guard<std::mutex> lock (device.lock);
    for (auto& [address, record] : device.pipes)
        if (record.get() == handle)
            return record.get();
    return nullptr;
}

TransferOutcome submit (PhysicalDeviceContext& device, PURB urb)
{
    // Sampled before the request so an error can be told apart from an unplugged device.
    const bool plugged = device.headset->isPlugged();
    auto& header = urb->UrbHeader;

    switch (header.Function)
    {
        case URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE:
        {
            auto& request = urb->UrbControlDescriptorRequest;
            // 0x80 is device-to-host, standard, device recipient and 0x06 is GET_DESCRIPTOR;
            // wValue carries the type in its high byte and the index in its low byte.
            auto result = control (device, 0x80, 0x06, (USHORT) ((request.DescriptorType << 8) | request.Index),
                                   request.LanguageId, request.TransferBuffer, request.TransferBufferLength);
            // A failed transfer reports zero bytes, whatever the headset copied.
            request.TransferBufferLength = result.succeeded() ? (ULONG) result.bytesTransferred : 0;
            return outcomeOf (result, plugged);
        }

        case URB_FUNCTION_SELECT_CONFIGURATION:
        {
            auto& request = urb->UrbSelectConfiguration;
            auto* configuration = request.ConfigurationDescriptor;
            // 0x09 is SET_CONFIGURATION; a null descriptor sends value 0, unconfiguring the
            // device, and then returns without walking interfaces.
            auto result = control (device, 0x00, 0x09,
                                   configuration != nullptr ? configuration->bConfigurationValue : 0, 0, nullptr, 0);
            if (!result.succeeded() || configuration == nullptr)
                return outcomeOf (result, plugged);

            auto* info = &request.Interface;
            // The interface entries vary in length and are stepped by their own Length within the
            // URB's Length; a zero Length ends the walk.
            auto* end = reinterpret_cast<PUCHAR> (urb) + header.Length;
            while (reinterpret_cast<PUCHAR> (info) + sizeof (USBD_INTERFACE_INFORMATION) <= end && info->Length != 0)
            {
                if (!describeInterface (device, configuration, info))
                    return {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, false};
                // Setting the configuration has already put every interface at alternate 0, so
                // SET_INTERFACE is sent only for nonzero alternates.
                if (info->AlternateSetting != 0)
                {
                    // 0x01 is host-to-device, standard, interface recipient; 0x0B is
                    // SET_INTERFACE.
                    result = control (device, 0x01, 0x0B, info->AlternateSetting, info->InterfaceNumber, nullptr, 0);
                    if (!result.succeeded())
                        return outcomeOf (result, plugged);
                }
                info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION> (reinterpret_cast<PUCHAR> (info) + info->Length);
            }
            request.ConfigurationHandle = &device.configurationHandle;
            return {USBD_STATUS_SUCCESS, STATUS_SUCCESS, false};
        }

        case URB_FUNCTION_SELECT_INTERFACE:
        {
            auto& request = urb->UrbSelectInterface;
            auto* info = &request.Interface;
            // The alternate is switched on the headset before the pipes are described, so a stall
            // leaves the caller's pipe entries untouched.
            auto result = control (device, 0x01, 0x0B, info->AlternateSetting, info->InterfaceNumber, nullptr, 0);
            if (!result.succeeded())
                return outcomeOf (result, plugged);
            const auto& bytes = device.headset->configurationDescriptor();
            // A writable local copy, needed because describeInterface takes a non-const
            // descriptor; it is freed on return.
            std::vector<UCHAR> configuration (bytes.begin(), bytes.end());
            if (!describeInterface (device, reinterpret_cast<PUSB_CONFIGURATION_DESCRIPTOR> (configuration.data()),
                                    info))
                return {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, false};
            // The handles point into the controller's own copy, not the driver's.
            info->InterfaceHandle = nullptr;
            return {USBD_STATUS_SUCCESS, STATUS_SUCCESS, false};
        }

        case URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL:
        {
            const auto* pipe = findPipe (device, urb->UrbPipeRequest.PipeHandle);
            if (pipe == nullptr)
                return {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, false};
            // 0x02/0x01 is CLEAR_FEATURE to an endpoint with wValue 0, the halt feature; on the
            // headset this is what clears the microphone halt.
            return outcomeOf (control (device, 0x02, 0x01, 0, pipe->endpointAddress, nullptr, 0), plugged);
        }

        case URB_FUNCTION_CLASS_DEVICE:
        case URB_FUNCTION_CLASS_INTERFACE:
        case URB_FUNCTION_CLASS_ENDPOINT:
        case URB_FUNCTION_CLASS_OTHER:
        case URB_FUNCTION_VENDOR_DEVICE:
        case URB_FUNCTION_VENDOR_INTERFACE:
        case URB_FUNCTION_VENDOR_ENDPOINT:
        case URB_FUNCTION_VENDOR_OTHER:
        {
            auto& request = urb->UrbControlVendorClassRequest;
            const bool isClass =
                header.Function == URB_FUNCTION_CLASS_DEVICE || header.Function == URB_FUNCTION_CLASS_INTERFACE ||
                header.Function == URB_FUNCTION_CLASS_ENDPOINT || header.Function == URB_FUNCTION_CLASS_OTHER;
            // Recipient codes: 0 device, 1 interface, 2 endpoint, 3 other.
            UCHAR recipient = 0;
            switch (header.Function)
            {
                case URB_FUNCTION_CLASS_INTERFACE:
                case URB_FUNCTION_VENDOR_INTERFACE:
                    recipient = 1;
                    break;
                case URB_FUNCTION_CLASS_ENDPOINT:
                case URB_FUNCTION_VENDOR_ENDPOINT:
                    recipient = 2;
                    break;
                case URB_FUNCTION_CLASS_OTHER:
                case URB_FUNCTION_VENDOR_OTHER:
                    recipient = 3;
                    break;
                default:
                    break;
            }
            const bool in = (request.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
            // For example CLASS_INTERFACE with the IN flag gives 0x80 | 0x20 | 0x01 = 0xA1.
            const UCHAR type = (UCHAR) ((in ? 0x80 : 0x00) | (isClass ? 0x20 : 0x40) | recipient);
            auto result = control (device, type, request.Request, request.Value, request.Index, request.TransferBuffer,
                                   request.TransferBufferLength);
            request.TransferBufferLength = result.succeeded() ? (ULONG) result.bytesTransferred : 0;
            return outcomeOf (result, plugged);
        }

        case URB_FUNCTION_CONTROL_TRANSFER:
        {
            auto& request = urb->UrbControlTransfer;
            const auto* s = request.SetupPacket;
            // The setup bytes are in wire order, with wValue and wIndex little-endian; bytes 6 and
            // 7 are not read, the length comes from TransferBufferLength.
            auto result = control (device, s[0], s[1], (USHORT) (s[2] | (s[3] << 8)), (USHORT) (s[4] | (s[5] << 8)),
                                   request.TransferBuffer, request.TransferBufferLength);
            request.TransferBufferLength = result.succeeded() ? (ULONG) result.bytesTransferred : 0;
            return outcomeOf (result, plugged);
        }

        default:
            // Bulk and interrupt pipes this headset does not have, and unknown functions.
            return {USBD_STATUS_INVALID_PARAMETER, STATUS_INVALID_PARAMETER, false};
    }
}

NTSTATUS dispatchInternalControl (PDEVICE_OBJECT pdo, PIRP irp)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    auto* urb = static_cast<PURB> (stack->Parameters.Others.Argument1);
    if (stack->Parameters.DeviceIoControl.IoControlCode != IOCTL_INTERNAL_USB_SUBMIT_URB || urb == nullptr)
        return completeAtDispatch (irp, STATUS_INVALID_DEVICE_REQUEST);

    if (KeGetCurrentIrql() > DISPATCH_LEVEL)
        return completeAtDispatch (irp, STATUS_INVALID_DEVICE_STATE);

    auto& device = *contextOf (pdo);
    // The scheduler completes or pends an isochronous IRP itself, so its status is returned
    // unchanged.
    if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER || urb->UrbHeader.Function == URB_FUNCTION_ABORT_PIPE)
    {
        // Both name their pipe in the same place.
        const auto* pipe = findPipe (device, urb->UrbPipeRequest.PipeHandle);
        if (pipe == nullptr)
        {
            urb->UrbHeader.Status = USBD_STATUS_INVALID_PARAMETER;
            return completeAtDispatch (irp, STATUS_INVALID_PARAMETER);
        }
        if (urb->UrbHeader.Function == URB_FUNCTION_ISOCH_TRANSFER)
            return device.scheduler->submit (device.streams, pipe->endpointAddress, irp, urb);
        // The abort request itself completes at once with success.
        device.scheduler->abortPipe (device.streams, pipe->endpointAddress);
        urb->UrbHeader.Status = USBD_STATUS_SUCCESS;
        return completeAtDispatch (irp, STATUS_SUCCESS);
    }

    const auto outcome = submit (device, urb);
    urb->UrbHeader.Status = outcome.usbd;
    // The IRP is marked pending before the cancel routine is set. If it was already cancelled and
    // the routine can still be taken back, it is completed here; otherwise the cancel routine
    // completes it. STATUS_PENDING is returned in both cases.
    if (outcome.hang)
    {
        IoMarkIrpPending (irp);
        IoSetCancelRoutine (irp, cancelHungTransfer);
        if (irp->Cancel && IoSetCancelRoutine (irp, nullptr) != nullptr)
        {
            urb->UrbHeader.Status = USBD_STATUS_CANCELED;
            completeAtDispatch (irp, STATUS_CANCELLED);
        }
        return STATUS_PENDING;
    }
    return completeAtDispatch (irp, outcome.status);
}

// Every PnP IRP succeeds; only QUERY_CAPABILITIES is changed, to mark the device removable.
NTSTATUS dispatchPnp (PDEVICE_OBJECT, PIRP irp)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    if (stack->MinorFunction == IRP_MN_QUERY_CAPABILITIES &&
        stack->Parameters.DeviceCapabilities.Capabilities != nullptr)
        stack->Parameters.DeviceCapabilities.Capabilities->Removable = 1;
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

// Every power IRP succeeds unchanged.
NTSTATUS dispatchPower (PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}
} // namespace

// The driver object and its extension point at each other; major functions other than these three
// stay null because driver was value-initialised.
UsbHostController::UsbHostController (ClockMode mode) : streams (std::make_unique<IsochronousScheduler> (mode))
{
    driver.DriverExtension = &extension;
    extension.DriverObject = &driver;
    driver.MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = dispatchInternalControl;
    driver.MajorFunction[IRP_MJ_PNP] = dispatchPnp;
    driver.MajorFunction[IRP_MJ_POWER] = dispatchPower;
}

UsbHostController::~UsbHostController()
{
    // The clock stops first so no stream event runs against a context deleted below; each pass
    // then deletes the first device in the driver's list until it is empty.
    streams->clock().stop();
    while (driver.DeviceObject != nullptr)
        deletePhysicalDevice (driver.DeviceObject);
}

ClockMode UsbHostController::clockMode() const
{
    return streams->clock().mode();
}

std::chrono::microseconds UsbHostController::now() const
{
    return streams->clock().now();
}

ULONG UsbHostController::microphonePacketsPerTransfer() const
{
    return streams->microphonePacketsPerTransfer();
}

void UsbHostController::advance (std::chrono::microseconds duration)
{
    streams->clock().advance (duration);
}

PDEVICE_OBJECT UsbHostController::createPhysicalDevice (std::shared_ptr<usb::VirtualHeadset> headset)
{
    PDEVICE_OBJECT pdo = nullptr;
    // On failure no context is made and null is returned.
    if (!NT_SUCCESS (IoCreateDevice (&driver, sizeof (PhysicalDeviceContext*), nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                     FALSE, &pdo)))
        return nullptr;
    auto* context = new PhysicalDeviceContext;
    context->scheduler = streams.get();
    // The scheduler registers the headset before the pointer is moved into the context; swapping
    // these two lines would pass it an empty pointer.
    context->streams = streams->addDevice (headset);
    context->headset = std::move (headset);
    *static_cast<PhysicalDeviceContext**> (pdo->DeviceExtension) = context;
    // Clearing DO_DEVICE_INITIALIZING lets the device object receive requests.
    pdo->Flags &= ~DO_DEVICE_INITIALIZING;
    return pdo;
}

void UsbHostController::deletePhysicalDevice (PDEVICE_OBJECT physicalDeviceObject)
{
    auto* context = contextOf (physicalDeviceObject);
    // The stream leaves the scheduler before the context it belongs to is freed, and the context
    // goes before the device object whose extension points at it.
    streams->removeDevice (context->streams);
    delete context;
    IoDeleteDevice (physicalDeviceObject);
}

} // namespace vel::host
