// The I/O manager: device objects and their stacks, IRPs with stack locations, completion and
// cancellation, and the Plug and Play services a function driver calls (device properties, its
// registry key, device interfaces, shutdown notification).
#include "../../common/GuidText.h"
#include "../../common/TextConversion.h"
#include "../include/vel/KernelHost.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <new>

namespace
{
struct DeviceNode
{
    PDEVICE_OBJECT attachedTo = nullptr;
};

struct IrpRecord
{
    vel::kernel::HostIrpOwner* owner = nullptr;
};

struct PnpState
{
    std::mutex lock;
    std::map<PDEVICE_OBJECT, vel::kernel::PhysicalDeviceInfo> physicalDevices;
    std::vector<vel::kernel::DeviceInterfaceRecord> interfaces;
    std::vector<PDEVICE_OBJECT> shutdownList;
};

PnpState& pnp()
{
    static PnpState state;
    return state;
}

KSPIN_LOCK cancelSpinLock = 0;

[[noreturn]] void bugCheck (const char* what)
{
    std::fprintf (stderr, "velkernel: bug check: %s\n", what);
    std::abort();
}

NTSTATUS allocateUnicodeString (const std::wstring& text, PUNICODE_STRING out)
{
    const auto bytes = (text.size() + 1) * sizeof (WCHAR);
    if (bytes > 0xFFFE)
        return STATUS_INVALID_PARAMETER;
    auto* buffer = static_cast<PWSTR> (ExAllocatePoolZero (PagedPool, bytes, 0x6B6E6C53)); // "Slnk"
    if (buffer == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    std::copy (text.begin(), text.end(), buffer);
    out->Buffer = buffer;
    out->Length = (USHORT) (text.size() * sizeof (WCHAR));
    out->MaximumLength = (USHORT) bytes;
    return STATUS_SUCCESS;
}

std::wstring textOf (PCUNICODE_STRING s)
{
    return s != nullptr && s->Buffer != nullptr ? std::wstring (s->Buffer, s->Length / sizeof (WCHAR)) : std::wstring();
}

NTSTATUS openOrCreateKey (const std::wstring& path, PHANDLE handle)
{
    UNICODE_STRING name;
    RtlInitUnicodeString (&name, path.c_str());
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes (&attributes, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    return ZwCreateKey (handle, KEY_ALL_ACCESS, &attributes, 0, nullptr, REG_OPTION_NON_VOLATILE, nullptr);
}
} // namespace

//==============================================================================
// Device objects
NTSTATUS IoCreateDevice (PDRIVER_OBJECT DriverObject, ULONG DeviceExtensionSize, PUNICODE_STRING, ULONG DeviceType,
                         ULONG DeviceCharacteristics, BOOLEAN, PDEVICE_OBJECT* DeviceObject)
{
    // The nothrow form makes an allocation failure come back as STATUS_INSUFFICIENT_RESOURCES
    // instead of an exception.
    auto* device = new (std::nothrow) DEVICE_OBJECT {};
    if (device == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    // The extension is zero-filled by calloc; with a size of 0 DeviceExtension stays null from the
    // value-initialised object.
    if (DeviceExtensionSize > 0)
    {
        device->DeviceExtension = std::calloc (1, DeviceExtensionSize);
        if (device->DeviceExtension == nullptr)
        {
            delete device;
            return STATUS_INSUFFICIENT_RESOURCES;
        }
    }

    device->Type = 3;
    device->Size = sizeof (DEVICE_OBJECT);
    device->ReferenceCount = 0;
    device->DriverObject = DriverObject;
    device->DeviceType = DeviceType;
    device->Characteristics = DeviceCharacteristics;
    // The flag stays set until the driver clears it; ksAddDevice clears it before calling the
    // minidriver's Add.
    device->Flags = DO_DEVICE_INITIALIZING;
    // A device on its own needs one stack location; IoAttachDeviceToDeviceStack raises this when
    // it is put on top of another device.
    device->StackSize = 1;
    device->PlatformNode = new DeviceNode;

    {
        // The device goes at the head of the driver's list, so the driver's list runs from newest
        // to oldest device; the pnp lock also guards these chains in IoDeleteDevice.
        std::lock_guard<std::mutex> lock (pnp().lock);
        device->NextDevice = DriverObject->DeviceObject;
        DriverObject->DeviceObject = device;
    }

    *DeviceObject = device;
    return STATUS_SUCCESS;
}

void IoDeleteDevice (PDEVICE_OBJECT DeviceObject)
{
    if (DeviceObject == nullptr)
        return;

    {
        std::lock_guard<std::mutex> lock (pnp().lock);
        auto* driver = DeviceObject->DriverObject;
        // Walking by pointer to the link lets the head and a middle entry be unlinked the same
        // way; a device not in the list is left alone.
        for (auto** link = &driver->DeviceObject; *link != nullptr; link = &(*link)->NextDevice)
        {
            if (*link == DeviceObject)
            {
                *link = DeviceObject->NextDevice;
                break;
            }
        }
        // The device also leaves the shutdown list, so shutdownRegistrations never returns a
        // deleted device.
        auto& list = pnp().shutdownList;
        list.erase (std::remove (list.begin(), list.end(), DeviceObject), list.end());
    }

    // The device is not detached from any stack here; the KS layer calls IoDetachDevice before
    // deleting its device.
    delete static_cast<DeviceNode*> (DeviceObject->PlatformNode);
    std::free (DeviceObject->DeviceExtension);
    delete DeviceObject;
}

// Follows AttachedDevice to the highest device in the stack; with nothing attached it returns
// DeviceObject itself.
PDEVICE_OBJECT IoGetAttachedDeviceReference (PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    auto* top = DeviceObject;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;
    return top;
}

// The source goes on top of whatever is highest, not necessarily on TargetDevice, and that top
// device is returned as the one to send IRPs down to. Example: PDO with StackSize 1, a filter
// attached gets 2, an FDO attached above that gets 3, so an IRP sized from the FDO has one
// location per driver.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack (PDEVICE_OBJECT SourceDevice, PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    auto* top = TargetDevice;
    while (top->AttachedDevice != nullptr)
        top = top->AttachedDevice;

    top->AttachedDevice = SourceDevice;
    SourceDevice->StackSize = (CCHAR) (top->StackSize + 1);
    static_cast<DeviceNode*> (SourceDevice->PlatformNode)->attachedTo = top;
    return top;
}

// Takes the lower device: it forgets its upper device, and the upper device's attachedTo is
// cleared with it.
void IoDetachDevice (PDEVICE_OBJECT TargetDevice)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    if (auto* above = TargetDevice->AttachedDevice)
        static_cast<DeviceNode*> (above->PlatformNode)->attachedTo = nullptr;
    TargetDevice->AttachedDevice = nullptr;
}

//==============================================================================
// IRPs
PIRP IoAllocateIrp (CCHAR StackSize, BOOLEAN)
{
    // CCHAR is signed, so both zero and negative sizes are turned away.
    if (StackSize <= 0)
        return nullptr;

    // The stack locations follow the IRP header in the same block, which IoReuseIrp relies on to
    // find them again.
    const auto bytes = sizeof (IRP) + sizeof (IO_STACK_LOCATION) * (std::size_t) StackSize;
    auto* memory = static_cast<unsigned char*> (std::calloc (1, bytes));
    if (memory == nullptr)
        return nullptr;

    auto* irp = reinterpret_cast<PIRP> (memory);
    irp->Type = 6;
    irp->Size = (USHORT) bytes;
    irp->StackCount = StackSize;
    // Both positions start one past the last location. Example with StackSize 2: CurrentLocation 3
    // and the pointer at stack+2; the first IoCallDriver moves to 2 and stack+1, the second to 1
    // and stack+0, and a third reaches 0 and bug checks.
    irp->CurrentLocation = (CHAR) (StackSize + 1);
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION> (memory + sizeof (IRP));
    irp->Tail.Overlay.CurrentStackLocation = stack + StackSize;
    irp->RequestorMode = KernelMode;
    // The record is freed only by IoFreeIrp; IoReuseIrp keeps it and resets it.
    irp->PlatformRequest = new IrpRecord;
    return irp;
}

void IoFreeIrp (PIRP Irp)
{
    if (Irp == nullptr)
        return;
    // Below the top of its stack the IRP is still with a lower driver, which will touch it again.
    if (Irp->CurrentLocation <= Irp->StackCount)
        bugCheck ("IRP freed while a driver still holds it");
    delete static_cast<IrpRecord*> (Irp->PlatformRequest);
    std::free (Irp);
}

void IoReuseIrp (PIRP Irp, NTSTATUS Status)
{
    // A driver may cancel the IRPs it owns at any time, also one it is reusing: the cancel and the
    // reuse take turns, so that the cancel lands on the old request or on the new one.
    KIRQL irql;
    IoAcquireCancelSpinLock (&irql);
    // PlatformRequest and StackCount are saved before the memset wipes the header, then put back.
    auto* record = Irp->PlatformRequest;
    const auto stackCount = Irp->StackCount;
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION> (reinterpret_cast<unsigned char*> (Irp) + sizeof (IRP));
    std::memset (Irp, 0, sizeof (IRP));
    std::memset (stack, 0, sizeof (IO_STACK_LOCATION) * (std::size_t) stackCount);
    Irp->Type = 6;
    Irp->StackCount = stackCount;
    Irp->CurrentLocation = (CHAR) (stackCount + 1);
    Irp->Tail.Overlay.CurrentStackLocation = stack + stackCount;
    // Cancel and CancelRoutine are cleared by the memset, so a cancel that has already run leaves
    // no trace on the new request.
    Irp->IoStatus.Status = Status;
    Irp->PlatformRequest = record;
    *static_cast<IrpRecord*> (record) = IrpRecord {};
    IoReleaseCancelSpinLock (irql);
}

PIRP IoBuildDeviceIoControlRequest (ULONG IoControlCode, PDEVICE_OBJECT DeviceObject, PVOID InputBuffer,
                                    ULONG InputBufferLength, PVOID OutputBuffer, ULONG OutputBufferLength,
                                    BOOLEAN InternalDeviceIoControl, PKEVENT Event, PIO_STATUS_BLOCK IoStatusBlock)
{
    // Sized from the target's StackSize so every driver beneath it gets a location.
    auto* irp = IoAllocateIrp (DeviceObject->StackSize, FALSE);
    if (irp == nullptr)
        return nullptr;

    // Parameters go into the next location because IoCallDriver steps down into it before
    // dispatching.
    auto* next = IoGetNextIrpStackLocation (irp);
    next->MajorFunction = InternalDeviceIoControl ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IoControlCode;
    next->Parameters.DeviceIoControl.InputBufferLength = InputBufferLength;
    next->Parameters.DeviceIoControl.OutputBufferLength = OutputBufferLength;
    // No buffer is copied: the input pointer travels as Type3InputBuffer and the output pointer as
    // UserBuffer.
    next->Parameters.DeviceIoControl.Type3InputBuffer = InputBuffer;
    irp->UserBuffer = OutputBuffer;
    // With an event or status block set, IoCompleteRequest copies the status, frees the IRP and
    // signals the event, so the caller must not free it itself.
    irp->UserEvent = Event;
    irp->UserIosb = IoStatusBlock;
    return irp;
}

NTSTATUS IoCallDriver (PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    // Stepping down comes first; reaching 0 means the IRP was passed down more times than it has
    // locations.
    Irp->CurrentLocation--;
    if (Irp->CurrentLocation <= 0)
        bugCheck ("NO_MORE_IRP_STACK_LOCATIONS");
    Irp->Tail.Overlay.CurrentStackLocation--;

    auto* stack = IoGetCurrentIrpStackLocation (Irp);
    // Recording the device lets IoCompleteRequest hand the right device to the completion routine
    // of the layer above and lets IoCancelIrp pass it to a cancel routine.
    stack->DeviceObject = DeviceObject;
    // Read once and atomically: a bus analyser may put itself in front of a dispatch routine while
    // requests flow (it publishes its own state with the entry, hence the acquire).
    auto* dispatch = std::atomic_ref<PDRIVER_DISPATCH> (DeviceObject->DriverObject->MajorFunction[stack->MajorFunction])
                         .load (std::memory_order_acquire);
    // The location is already used up, so IoCompleteRequest unwinds it like any other completion.
    if (dispatch == nullptr)
    {
        Irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
        IoCompleteRequest (Irp, IO_NO_INCREMENT);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return dispatch (DeviceObject, Irp);
}

void IoCompleteRequest (PIRP Irp, KPRIORITY)
{
    // CurrentLocation past StackCount means the IRP is already back at the top, that is,
    // completed.
    if (Irp->CurrentLocation > Irp->StackCount)
        bugCheck ("MULTIPLE_IRP_COMPLETE_REQUESTS");
    // STATUS_PENDING is not a final status, so a completion carrying it bug checks.
    if (Irp->IoStatus.Status == STATUS_PENDING)
        bugCheck ("IRP completed with STATUS_PENDING");

    // Each pass gives up the current location and moves one up, until it passes the top.
    for (;;)
    {
        auto* stack = IoGetCurrentIrpStackLocation (Irp);
        // PendingReturned tells the completion routine of the next layer up whether the driver at
        // this location returned pending.
        Irp->PendingReturned = (stack->Control & SL_PENDING_RETURNED) != 0;
        const auto routine = stack->CompletionRoutine;
        const auto context = stack->Context;
        const auto control = stack->Control;
        // The location is cleared before the routine runs, so completing the same IRP again later
        // cannot call it a second time.
        stack->CompletionRoutine = nullptr;
        stack->Context = nullptr;
        stack->Control = 0;

        Irp->CurrentLocation++;
        Irp->Tail.Overlay.CurrentStackLocation++;
        const bool reachedTop = Irp->CurrentLocation > Irp->StackCount;

        const auto status = Irp->IoStatus.Status;
        // A routine runs when its success or error flag matches the status, or when the IRP has
        // been cancelled and SL_INVOKE_ON_CANCEL is set, whatever the status.
        const bool invoke = routine != nullptr
                            && ((NT_SUCCESS (status) && (control & SL_INVOKE_ON_SUCCESS))
                                || (! NT_SUCCESS (status) && (control & SL_INVOKE_ON_ERROR))
                                || (ReadBooleanNoFence (&Irp->Cancel) && (control & SL_INVOKE_ON_CANCEL)));
        if (invoke)
        {
            // A routine set for the next location belongs to the driver one location up, which is
            // current again after the step; at the top the issuer has no device, so it gets null.
            auto* device = reachedTop ? nullptr : IoGetCurrentIrpStackLocation (Irp)->DeviceObject;
            // Unwinding stops and the routine's owner holds the IRP at its own location; a later
            // IoCompleteRequest resumes from there, as forwardAndWait's callers do.
            if (routine (device, Irp, context) == STATUS_MORE_PROCESSING_REQUIRED)
                return;
        }
        else if (Irp->PendingReturned && ! reachedTop)
        {
            // Without a routine, pending is carried up a location so the driver above still sees
            // SL_PENDING_RETURNED.
            IoMarkIrpPending (Irp);
        }

        if (reachedTop)
            break;
    }

    // The IRP is back with whoever issued it.
    if (auto* record = static_cast<IrpRecord*> (Irp->PlatformRequest); record != nullptr && record->owner != nullptr)
    {
        record->owner->irpCompleted (Irp);
        return;
    }

    // Meant for IRPs from IoBuildDeviceIoControlRequest. The event is read before IoFreeIrp, and
    // the IRP is gone by the time the waiter wakes.
    if (Irp->UserIosb != nullptr || Irp->UserEvent != nullptr)
    {
        if (Irp->UserIosb != nullptr)
            *Irp->UserIosb = Irp->IoStatus;
        auto* event = Irp->UserEvent;
        IoFreeIrp (Irp);
        if (event != nullptr)
            KeSetEvent (event, IO_NO_INCREMENT, FALSE);
        return;
    }

    // A driver-allocated IRP whose completion routine did not claim it: the driver still owns it.
    DbgPrint ("velkernel: IRP %p completed to the top without an owner\n", (void*) Irp);
}

PDRIVER_CANCEL IoSetCancelRoutine (PIRP Irp, PDRIVER_CANCEL CancelRoutine)
{
    // The atomic exchange hands back the previous routine, so when IoCancelIrp and the driver both
    // clear it, only one of them gets it.
    return std::atomic_ref<PDRIVER_CANCEL> (Irp->CancelRoutine).exchange (CancelRoutine);
}

void IoAcquireCancelSpinLock (PKIRQL Irql) { KeAcquireSpinLock (&cancelSpinLock, Irql); }
void IoReleaseCancelSpinLock (KIRQL Irql) { KeReleaseSpinLock (&cancelSpinLock, Irql); }

BOOLEAN IoCancelIrp (PIRP Irp)
{
    KIRQL irql;
    IoAcquireCancelSpinLock (&irql);
    // Cancel is set before the routine is taken, so a driver setting a routine after this can see
    // the flag and cancel the IRP itself.
    WriteBooleanNoFence (&Irp->Cancel, TRUE);
    // Exchanging with null lets each set routine be called at most once.
    if (auto routine = IoSetCancelRoutine (Irp, nullptr))
    {
        // The routine needs this value to release the cancel spin lock at the right level.
        Irp->CancelIrql = irql;
        // The routine releases the cancel spin lock itself.
        routine (IoGetCurrentIrpStackLocation (Irp)->DeviceObject, Irp);
        return TRUE;
    }
    // With no routine, the IRP stays with its current holder, now marked cancelled, and FALSE is
    // returned.
    IoReleaseCancelSpinLock (irql);
    return FALSE;
}

//==============================================================================
// Plug and Play services
namespace vel::kernel
{
// Replaces any earlier entry for the same PDO. Property queries, the device key and interface
// registration all fail with STATUS_INVALID_DEVICE_REQUEST for a PDO with no entry here.
void setPhysicalDeviceInfo (PDEVICE_OBJECT physicalDeviceObject, const PhysicalDeviceInfo& info)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    pnp().physicalDevices[physicalDeviceObject] = info;
}

void forgetPhysicalDevice (PDEVICE_OBJECT physicalDeviceObject)
{
    // This runs before taking the lock, because removeDeviceInterfaces takes the same
    // non-recursive mutex and would deadlock under it.
    removeDeviceInterfaces (physicalDeviceObject);
    std::lock_guard<std::mutex> lock (pnp().lock);
    pnp().physicalDevices.erase (physicalDeviceObject);
}

std::wstring enumKeyPath (const PhysicalDeviceInfo& info)
{
    // Example: a deviceId of "A\B" and an instanceKey of "1" give ...\Enum\A\B\1.
    return L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Enum\\" + info.deviceId + L"\\" + info.instanceKey;
}

std::vector<DeviceInterfaceRecord> deviceInterfaces()
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    // A copy is returned, so callers can walk it without holding the lock.
    return pnp().interfaces;
}

void removeDeviceInterfaces (PDEVICE_OBJECT physicalDeviceObject)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    auto& list = pnp().interfaces;
    list.erase (std::remove_if (list.begin(), list.end(),
                                [&] (const DeviceInterfaceRecord& r) { return r.physicalDeviceObject == physicalDeviceObject; }),
                list.end());
}

void disableDeviceInterfaces (PDEVICE_OBJECT physicalDeviceObject)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    // Unlike removeDeviceInterfaces, the records stay and can be enabled again.
    for (auto& record : pnp().interfaces)
        if (record.physicalDeviceObject == physicalDeviceObject)
            record.enabled = false;
}

std::vector<PDEVICE_OBJECT> shutdownRegistrations()
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    return pnp().shutdownList;
}

// Only for IRPs from IoAllocateIrp, which carry an IrpRecord; it takes no lock.
void setHostIrpOwner (PIRP irp, HostIrpOwner* owner) { static_cast<IrpRecord*> (irp->PlatformRequest)->owner = owner; }
} // namespace vel::kernel

NTSTATUS IoGetDeviceProperty (PDEVICE_OBJECT DeviceObject, DEVICE_REGISTRY_PROPERTY DeviceProperty, ULONG BufferLength,
                              PVOID PropertyBuffer, PULONG ResultLength)
{
    std::wstring data; // with embedded terminators as the property stores them
    {
        std::lock_guard<std::mutex> lock (pnp().lock);
        auto it = pnp().physicalDevices.find (DeviceObject);
        if (it == pnp().physicalDevices.end())
            return STATUS_INVALID_DEVICE_REQUEST;

        switch (DeviceProperty)
        {
            // This is the multi-string layout: each ID ends in a terminator, then one more ends
            // the list. Example: IDs "A" and "BC" give "A\0BC\0\0", 7 characters or 14 bytes; no
            // IDs give a single terminator.
            case DevicePropertyHardwareID:
                for (auto& id : it->second.hardwareIds)
                    data += id + L'\0';
                data += L'\0';
                break;
            case DevicePropertyDeviceDescription:
            case DevicePropertyFriendlyName:
                data = it->second.description + L'\0';
                break;
            default:
                return STATUS_INVALID_PARAMETER;
        }
    }

    // The needed size is reported before the buffer is checked, so a caller can ask with a null
    // buffer and retry with the size it gets back.
    const auto bytes = (ULONG) (data.size() * sizeof (WCHAR));
    if (ResultLength != nullptr)
        *ResultLength = bytes;
    if (PropertyBuffer == nullptr || BufferLength < bytes)
        return STATUS_BUFFER_TOO_SMALL;
    std::memcpy (PropertyBuffer, data.data(), bytes);
    return STATUS_SUCCESS;
}

NTSTATUS IoOpenDeviceRegistryKey (PDEVICE_OBJECT DeviceObject, ULONG DevInstKeyType, ACCESS_MASK, PHANDLE DeviceRegKey)
{
    // Only the device key is supported; the access mask is ignored and the key is opened with
    // KEY_ALL_ACCESS.
    if (DevInstKeyType != PLUGPLAY_REGKEY_DEVICE)
        return STATUS_INVALID_PARAMETER;

    std::wstring path;
    {
        std::lock_guard<std::mutex> lock (pnp().lock);
        auto it = pnp().physicalDevices.find (DeviceObject);
        if (it == pnp().physicalDevices.end())
            return STATUS_INVALID_DEVICE_REQUEST;
        path = vel::kernel::enumKeyPath (it->second);
    }
    // As in Windows, the device's key is the "Device Parameters" key under its instance key, not the
    // instance key itself.
    return openOrCreateKey (path + L"\\Device Parameters", DeviceRegKey);
}

NTSTATUS IoRegisterDeviceInterface (PDEVICE_OBJECT PhysicalDeviceObject, const GUID* InterfaceClassGuid,
                                    PUNICODE_STRING ReferenceString, PUNICODE_STRING SymbolicLinkName)
{
    if (InterfaceClassGuid == nullptr || SymbolicLinkName == nullptr)
        return STATUS_INVALID_PARAMETER;

    const auto reference = textOf (ReferenceString);
    // A backslash in the reference string would add a path component to the link, so it is
    // refused.
    if (reference.find (L'\\') != std::wstring::npos)
        return STATUS_INVALID_PARAMETER;

    std::lock_guard<std::mutex> lock (pnp().lock);
    auto it = pnp().physicalDevices.find (PhysicalDeviceObject);
    if (it == pnp().physicalDevices.end())
        return STATUS_INVALID_DEVICE_REQUEST;

    auto instancePath = it->second.deviceId + L"\\" + it->second.instanceKey;
    std::replace (instancePath.begin(), instancePath.end(), L'\\', L'#');
    auto link = L"\\??\\" + instancePath + L"#" + vel::platform::guidToString (*InterfaceClassGuid);
    if (! reference.empty())
        link += L"\\" + reference;

    auto& list = pnp().interfaces;
    // Links are compared without regard to case, so registering the same interface again adds no
    // second record.
    auto existing = std::find_if (list.begin(), list.end(), [&] (auto& r) { return vel::platform::equalIgnoringCase (r.symbolicLink, link); });
    if (existing == list.end())
        list.push_back ({ *InterfaceClassGuid, link, reference, PhysicalDeviceObject, false });

    // Each call, a repeat one included, allocates a fresh string the caller owns and must free, as
    // freeFactory does with RtlFreeUnicodeString.
    return allocateUnicodeString (link, SymbolicLinkName);
}

NTSTATUS IoSetDeviceInterfaceState (PUNICODE_STRING SymbolicLinkName, BOOLEAN Enable)
{
    const auto link = textOf (SymbolicLinkName);
    std::lock_guard<std::mutex> lock (pnp().lock);
    // The link is matched without regard to case; only the first match changes, and an unknown
    // link gives STATUS_OBJECT_NAME_NOT_FOUND.
    for (auto& record : pnp().interfaces)
    {
        if (vel::platform::equalIgnoringCase (record.symbolicLink, link))
        {
            record.enabled = Enable != FALSE;
            return STATUS_SUCCESS;
        }
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

NTSTATUS IoOpenDeviceInterfaceRegistryKey (PUNICODE_STRING SymbolicLinkName, ACCESS_MASK, PHANDLE DeviceInterfaceKey)
{
    const auto link = textOf (SymbolicLinkName);
    GUID category {};
    {
        std::lock_guard<std::mutex> lock (pnp().lock);
        auto& list = pnp().interfaces;
        auto it = std::find_if (list.begin(), list.end(), [&] (auto& r) { return vel::platform::equalIgnoringCase (r.symbolicLink, link); });
        if (it == list.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Only the category is copied out, so the registry is opened after the lock is released.
        category = it->category;
    }

    // As Windows names it: the link with "\??\" as "##?#" and its reference string as "#ref".
    auto keyName = link;
    std::replace (keyName.begin(), keyName.end(), L'\\', L'#');
    return openOrCreateKey (L"\\Registry\\Machine\\SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\"
                                + vel::platform::guidToString (category) + L"\\" + keyName + L"\\Device Parameters",
                            DeviceInterfaceKey);
}

NTSTATUS IoRegisterShutdownNotification (PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    auto& list = pnp().shutdownList;
    // A repeat registration is ignored, so each device appears at most once.
    if (std::find (list.begin(), list.end(), DeviceObject) == list.end())
        list.push_back (DeviceObject);
    return STATUS_SUCCESS;
}

void IoUnregisterShutdownNotification (PDEVICE_OBJECT DeviceObject)
{
    std::lock_guard<std::mutex> lock (pnp().lock);
    auto& list = pnp().shutdownList;
    list.erase (std::remove (list.begin(), list.end(), DeviceObject), list.end());
}
