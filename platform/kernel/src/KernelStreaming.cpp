// Kernel Streaming's device layer: driver initialisation, the KS device that wraps a function
// device object, its Plug and Play and power handling around the minidriver's dispatch table,
// object bags, the device mutex, and filter factories that publish device interfaces and create
// filters when a user opens one.
#include "KsPrivate.h"
#include "../include/vel/KernelHost.h"
#include "../../common/TextConversion.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

using namespace vel::kernel::ks;

namespace
{
// Guards driverDescriptors, which ksAddDevice and ksUnload may reach on other threads.
std::mutex driversLock;
// Maps each driver to the descriptor given to KsInitializeDriver; ksAddDevice reads it and
// ksUnload erases it.
std::map<PDRIVER_OBJECT, const KSDEVICE_DESCRIPTOR*> driverDescriptors;

KsDeviceImpl* implFromDeviceObject (PDEVICE_OBJECT deviceObject)
{
    if (deviceObject == nullptr || deviceObject->DeviceExtension == nullptr)
        return nullptr;
    // An FDO made by ksAddDevice holds nothing in its extension but a pointer to its KsDeviceImpl.
    return *static_cast<KsDeviceImpl**> (deviceObject->DeviceExtension);
}

// Relies on the KSDEVICE handed out as &impl->device having the same address as its KsDeviceImpl.
KsDeviceImpl* implFromDevice (PKSDEVICE device) { return reinterpret_cast<KsDeviceImpl*> (device); }

// The factory is not taken out of its device's list here; callers do that first or clear the list.
void freeFactory (KsFactoryImpl* factory)
{
    factory->bag.freeAll();
    for (auto& link : factory->links)
        RtlFreeUnicodeString (&link);
    delete factory;
}

NTSTATUS completeIrp (PIRP irp, NTSTATUS status)
{
    // Information is zeroed, so no completed IRP here reports any bytes; returning the status lets
    // dispatch routines pass it straight back.
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    return status;
}

NTSTATUS signalOnCompletion (PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent (static_cast<PKEVENT> (context), IO_NO_INCREMENT, FALSE);
    // Stopping the unwind keeps the IRP at this driver's location, so forwardAndWait's caller can
    // complete it again.
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down the stack and waits for the lower drivers to finish with it; the IRP stays
// with us afterwards, to be completed by the caller.
NTSTATUS forwardAndWait (KsDeviceImpl* impl, PIRP irp)
{
    KEVENT done;
    KeInitializeEvent (&done, NotificationEvent, FALSE);
    // The lower driver gets the same parameters, and the completion routine goes on the next
    // location with all three flags, so it runs on success, error and cancel.
    IoCopyCurrentIrpStackLocationToNext (irp);
    IoSetCompletionRoutine (irp, signalOnCompletion, &done, TRUE, TRUE, TRUE);
    // Any result other than STATUS_PENDING is taken to mean the lower driver has already completed
    // the IRP, so the routine has run and the event on this frame is no longer needed.
    if (IoCallDriver (impl->device.NextDeviceObject, irp) == STATUS_PENDING)
        KeWaitForSingleObject (&done, Executive, KernelMode, FALSE, nullptr);
    return irp->IoStatus.Status;
}

NTSTATUS forward (KsDeviceImpl* impl, PIRP irp)
{
    // No completion routine is set and the lower driver's result is returned as is; this driver
    // does not touch the IRP again.
    IoSkipCurrentIrpStackLocation (irp);
    return IoCallDriver (impl->device.NextDeviceObject, irp);
}

//==============================================================================
NTSTATUS ksAddDevice (PDRIVER_OBJECT driver, PDEVICE_OBJECT physicalDeviceObject)
{
    const KSDEVICE_DESCRIPTOR* descriptor = nullptr;
    {
        std::lock_guard<std::mutex> lock (driversLock);
        // operator[] yields null for a driver never initialised, and the device is then created
        // without any Add callback.
        descriptor = driverDescriptors[driver];
    }

    PDEVICE_OBJECT fdo = nullptr;
    // The extension holds just one pointer, filled in right after creation.
    auto status = IoCreateDevice (driver, sizeof (KsDeviceImpl*), nullptr, FILE_DEVICE_KS, FILE_DEVICE_SECURE_OPEN,
                                  FALSE, &fdo);
    if (! NT_SUCCESS (status))
        return status;

    auto* impl = new KsDeviceImpl;
    *static_cast<KsDeviceImpl**> (fdo->DeviceExtension) = impl;
    impl->device.Descriptor = descriptor;
    impl->device.Bag = &impl->bag;
    impl->device.FunctionalDeviceObject = fdo;
    impl->device.PhysicalDeviceObject = physicalDeviceObject;
    // The lower device is whatever was top of the PDO's stack when this FDO attached.
    impl->device.NextDeviceObject = IoAttachDeviceToDeviceStack (fdo, physicalDeviceObject);
    impl->device.SystemPowerState = PowerSystemWorking;
    impl->device.DevicePowerState = PowerDeviceD0;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;

    if (descriptor != nullptr && descriptor->Dispatch != nullptr && descriptor->Dispatch->Add != nullptr)
    {
        // If Add fails, everything is undone in this order: the detach reads NextDeviceObject from
        // impl, so it must come before impl is deleted.
        status = descriptor->Dispatch->Add (&impl->device);
        if (! NT_SUCCESS (status))
        {
            impl->bag.freeAll();
            IoDetachDevice (impl->device.NextDeviceObject);
            delete impl;
            IoDeleteDevice (fdo);
            return status;
        }
    }
    return STATUS_SUCCESS;
}

void removeDevice (KsDeviceImpl* impl)
{
    auto* fdo = impl->device.FunctionalDeviceObject;
    {
        std::lock_guard<std::mutex> lock (impl->factoriesLock);
        // Each factory's interfaces are disabled, then its links and bag are freed, all under
        // factoriesLock.
        for (auto* factory : impl->factories)
        {
            for (auto& link : factory->links)
                IoSetDeviceInterfaceState (&link, FALSE);
            freeFactory (factory);
        }
        impl->factories.clear();
    }
    impl->bag.freeAll();
    // The detach needs impl, so it comes before the delete, and the FDO whose extension points at
    // impl goes last.
    IoDetachDevice (impl->device.NextDeviceObject);
    delete impl;
    IoDeleteDevice (fdo);
}

NTSTATUS ksPower (PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* impl = implFromDeviceObject (deviceObject);
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    const auto* dispatch = impl->device.Descriptor != nullptr ? impl->device.Descriptor->Dispatch : nullptr;

    // Only IRP_MN_SET_POWER updates the recorded states; every power IRP is forwarded afterwards
    // without waiting.
    if (stack->MinorFunction == IRP_MN_SET_POWER)
    {
        // The recursive mutex is the one behind KsAcquireDevice, so a minidriver callback may
        // acquire it again on this thread.
        std::lock_guard<std::recursive_mutex> lock (impl->mutex);
        if (stack->Parameters.Power.Type == DevicePowerState)
        {
            const auto to = stack->Parameters.Power.State.DeviceState;
            const auto from = impl->device.DevicePowerState;
            // SetPower is called only on a real change and before the lower drivers see the IRP;
            // the new state is recorded in any case.
            if (to != from && dispatch != nullptr && dispatch->SetPower != nullptr)
                dispatch->SetPower (&impl->device, irp, to, from);
            impl->device.DevicePowerState = to;
        }
        else
        {
            impl->device.SystemPowerState = stack->Parameters.Power.State.SystemState;
        }
    }
    return forward (impl, irp);
}

NTSTATUS ksCreate (PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* impl = implFromDeviceObject (deviceObject);
    auto* file = IoGetCurrentIrpStackLocation (irp)->FileObject;
    if (impl == nullptr || file == nullptr)
        return completeIrp (irp, STATUS_INVALID_DEVICE_REQUEST);

    // A related file object means a pin is being opened on an open filter, and the result of
    // createPin completes the IRP.
    if (file->RelatedFileObject != nullptr)
    {
        auto* parent = filterFromFile (file->RelatedFileObject);
        return completeIrp (irp, parent != nullptr ? createPin (parent, file, irp) : STATUS_INVALID_DEVICE_REQUEST);
    }

    // Length is in bytes. A leading backslash is dropped so "\ref" matches a factory whose
    // reference string is "ref", and an empty name matches one with an empty reference string.
    auto name = std::wstring (file->FileName.Buffer != nullptr ? file->FileName.Buffer : L"",
                              file->FileName.Length / sizeof (WCHAR));
    if (! name.empty() && name.front() == L'\\')
        name.erase (0, 1);

    KsFactoryImpl* factory = nullptr;
    {
        std::lock_guard<std::mutex> lock (impl->factoriesLock);
        for (auto* candidate : impl->factories)
        {
            // Deleted factories take no new filters. openFilters is raised under the lock so
            // KsDeleteFilterFactory cannot free the factory meanwhile.
            if (! candidate->deleted && vel::platform::equalIgnoringCase (candidate->referenceString, name))
            {
                factory = candidate;
                ++factory->openFilters;
                break;
            }
        }
    }
    if (factory == nullptr)
        return completeIrp (irp, STATUS_OBJECT_NAME_NOT_FOUND);

    auto* filter = new KsFilterImpl;
    filter->factory = factory;
    filter->filter.Descriptor = factory->factory.FilterDescriptor;
    filter->filter.Bag = &filter->bag;
    // Gives one open-instance counter per pin descriptor, all starting at zero.
    filter->pinInstances.assign (filter->filter.Descriptor->PinDescriptorsCount, 0);

    NTSTATUS status = STATUS_SUCCESS;
    const auto* dispatch = filter->filter.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Create != nullptr)
        status = dispatch->Create (&filter->filter, irp);

    // If Create fails, the filter is discarded and the count taken above is given back.
    if (! NT_SUCCESS (status))
    {
        filter->bag.freeAll();
        delete filter;
        std::lock_guard<std::mutex> lock (impl->factoriesLock);
        --factory->openFilters;
        return completeIrp (irp, status);
    }

    file->FsContext = filter;
    // Tagging FsContext2 lets filterFromFile and pinFromFile tell a filter's file object from a
    // pin's.
    file->FsContext2 = (PVOID) filterFile;
    return completeIrp (irp, STATUS_SUCCESS);
}

NTSTATUS ksClose (PDEVICE_OBJECT deviceObject, PIRP irp)
{
    auto* file = IoGetCurrentIrpStackLocation (irp)->FileObject;
    if (auto* pin = pinFromFile (file))
    {
        closePin (pin, irp);
        file->FsContext = nullptr;
        return completeIrp (irp, STATUS_SUCCESS);
    }
    if (auto* filter = filterFromFile (file))
    {
        file->FsContext = nullptr;
        // A pin keeps its filter alive, as its file object holds the filter's on Windows.
        bool pinsOpen = false;
        {
            std::lock_guard<std::mutex> lock (filter->pinsLock);
            for (auto count : filter->pinInstances)
                pinsOpen = pinsOpen || count > 0;
            // With pins still open the filter is not released here; closePending records that its
            // own handle has closed.
            filter->closePending = pinsOpen;
        }
        if (! pinsOpen)
            releaseFilter (filter, irp);
    }
    // A close always succeeds, also for a file object that is neither a pin nor a filter.
    return completeIrp (irp, STATUS_SUCCESS);
}

NTSTATUS ksSucceed (PDEVICE_OBJECT, PIRP irp) { return completeIrp (irp, STATUS_SUCCESS); }

NTSTATUS ksDeviceControl (PDEVICE_OBJECT, PIRP irp) { return dispatchStreamingControl (irp); }

void ksUnload (PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> lock (driversLock);
    // Only the descriptor mapping is dropped; devices are expected to be gone through
    // IRP_MN_REMOVE_DEVICE.
    driverDescriptors.erase (driver);
}
} // namespace

//==============================================================================
NTSTATUS KsInitializeDriver (PDRIVER_OBJECT DriverObject, PUNICODE_STRING, const KSDEVICE_DESCRIPTOR* Descriptor)
{
    // AddDevice lives in the driver extension, so without one the driver cannot be set up.
    if (DriverObject == nullptr || DriverObject->DriverExtension == nullptr)
        return STATUS_INVALID_PARAMETER;

    {
        std::lock_guard<std::mutex> lock (driversLock);
        // A second call for the same driver replaces its descriptor.
        driverDescriptors[DriverObject] = Descriptor;
    }

    // Major functions not set here keep what the driver had; IoCallDriver completes a null entry
    // with STATUS_INVALID_DEVICE_REQUEST.
    DriverObject->DriverExtension->AddDevice = ksAddDevice;
    DriverObject->MajorFunction[IRP_MJ_CREATE] = ksCreate;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = ksClose;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = ksSucceed;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = ksDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = KsDefaultDispatchPnp;
    DriverObject->MajorFunction[IRP_MJ_POWER] = ksPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = KsDefaultForwardIrp;
    DriverObject->DriverUnload = ksUnload;
    return STATUS_SUCCESS;
}

NTSTATUS KsDefaultForwardIrp (PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto* impl = implFromDeviceObject (DeviceObject);
    return impl != nullptr ? forward (impl, Irp) : completeIrp (Irp, STATUS_INVALID_DEVICE_REQUEST);
}

NTSTATUS KsDefaultDispatchPnp (PDEVICE_OBJECT DeviceObject, PIRP Irp)
{
    auto* impl = implFromDeviceObject (DeviceObject);
    if (impl == nullptr)
        return completeIrp (Irp, STATUS_INVALID_DEVICE_REQUEST);

    auto* stack = IoGetCurrentIrpStackLocation (Irp);
    const auto* dispatch = impl->device.Descriptor != nullptr ? impl->device.Descriptor->Dispatch : nullptr;
    auto& device = impl->device;

    switch (stack->MinorFunction)
    {
        case IRP_MN_START_DEVICE:
        {
            // Lower drivers start first; Start and PostStart run only if they succeed, under the
            // device mutex, with no resource lists passed to Start.
            auto status = forwardAndWait (impl, Irp);
            if (NT_SUCCESS (status))
            {
                std::lock_guard<std::recursive_mutex> lock (impl->mutex);
                if (dispatch != nullptr && dispatch->Start != nullptr)
                    status = dispatch->Start (&device, Irp, nullptr, nullptr);
                if (NT_SUCCESS (status))
                {
                    device.Started = TRUE;
                    device.DevicePowerState = PowerDeviceD0;
                    if (dispatch != nullptr && dispatch->PostStart != nullptr)
                        status = dispatch->PostStart (&device);
                }
            }
            return completeIrp (Irp, status);
        }

        case IRP_MN_QUERY_STOP_DEVICE:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            // A veto completes the IRP with its failure without forwarding it; success is set
            // before forwarding so lower drivers see it.
            auto status = dispatch != nullptr && dispatch->QueryStop != nullptr ? dispatch->QueryStop (&device, Irp)
                                                                                : STATUS_SUCCESS;
            if (! NT_SUCCESS (status))
                return completeIrp (Irp, status);
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_CANCEL_STOP_DEVICE:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            if (dispatch != nullptr && dispatch->CancelStop != nullptr)
                dispatch->CancelStop (&device, Irp);
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_STOP_DEVICE:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            // Stop is called only on a started device, and the device counts as stopped either
            // way.
            if (device.Started && dispatch != nullptr && dispatch->Stop != nullptr)
                dispatch->Stop (&device, Irp);
            device.Started = FALSE;
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_QUERY_REMOVE_DEVICE:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            auto status = dispatch != nullptr && dispatch->QueryRemove != nullptr ? dispatch->QueryRemove (&device, Irp)
                                                                                  : STATUS_SUCCESS;
            if (! NT_SUCCESS (status))
                return completeIrp (Irp, status);
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_CANCEL_REMOVE_DEVICE:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            if (dispatch != nullptr && dispatch->CancelRemove != nullptr)
                dispatch->CancelRemove (&device, Irp);
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_SURPRISE_REMOVAL:
        {
            std::lock_guard<std::recursive_mutex> lock (impl->mutex);
            if (dispatch != nullptr && dispatch->SurpriseRemoval != nullptr)
                dispatch->SurpriseRemoval (&device, Irp);
            device.Started = FALSE;
            Irp->IoStatus.Status = STATUS_SUCCESS;
            return forward (impl, Irp);
        }

        case IRP_MN_REMOVE_DEVICE:
        {
            {
                // The mutex is released before removeDevice, because removeDevice deletes impl and
                // its mutex with it.
                std::lock_guard<std::recursive_mutex> lock (impl->mutex);
                if (dispatch != nullptr && dispatch->Remove != nullptr)
                    dispatch->Remove (&device, Irp);
                device.Started = FALSE;
            }
            Irp->IoStatus.Status = STATUS_SUCCESS;
            auto status = forwardAndWait (impl, Irp);
            // After this impl and its KSDEVICE no longer exist; only the IRP is touched.
            removeDevice (impl);
            return completeIrp (Irp, status);
        }

        case IRP_MN_QUERY_CAPABILITIES:
        {
            // Lower drivers fill in the capabilities first, then the minidriver may adjust them.
            auto status = forwardAndWait (impl, Irp);
            if (NT_SUCCESS (status) && dispatch != nullptr && dispatch->QueryCapabilities != nullptr)
            {
                std::lock_guard<std::recursive_mutex> lock (impl->mutex);
                status = dispatch->QueryCapabilities (&device, Irp, stack->Parameters.DeviceCapabilities.Capabilities);
            }
            return completeIrp (Irp, status);
        }

        default:
            // Any other minor function goes down unchanged.
            return forward (impl, Irp);
    }
}

PKSDEVICE KsGetDeviceForDeviceObject (PDEVICE_OBJECT FunctionalDeviceObject)
{
    auto* impl = implFromDeviceObject (FunctionalDeviceObject);
    return impl != nullptr ? &impl->device : nullptr;
}

// This is the same recursive mutex the PnP and power paths take, so holding it holds those paths
// off.
void KsAcquireDevice (PKSDEVICE Device) { implFromDevice (Device)->mutex.lock(); }
void KsReleaseDevice (PKSDEVICE Device) { implFromDevice (Device)->mutex.unlock(); }

NTSTATUS KsAddItemToObjectBag (KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free)
{
    auto* bag = static_cast<::ObjectBag*> (ObjectBag);
    if (bag == nullptr || Item == nullptr)
        return STATUS_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock (bag->lock);
    // Nothing stops the same item being added twice; each entry keeps its own free routine.
    bag->items.emplace_back (Item, Free);
    return STATUS_SUCCESS;
}

ULONG KsRemoveItemFromObjectBag (KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free)
{
    auto* bag = static_cast<::ObjectBag*> (ObjectBag);
    PFNKSFREE freeRoutine = nullptr;
    {
        std::lock_guard<std::mutex> lock (bag->lock);
        // Only the first matching entry is removed, and the return value counts it: 1 if found, 0
        // if not.
        auto it = std::find_if (bag->items.begin(), bag->items.end(), [&] (auto& entry) { return entry.first == Item; });
        if (it == bag->items.end())
            return 0;
        freeRoutine = it->second;
        bag->items.erase (it);
    }
    // The item is freed outside the bag's lock, by its own routine or else with ExFreePool.
    if (Free)
    {
        if (freeRoutine != nullptr)
            freeRoutine (Item);
        else
            ExFreePool (Item);
    }
    return 1;
}

//==============================================================================
NTSTATUS KsCreateFilterFactory (PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor, PCWSTR RefString, PVOID,
                                ULONG, PFNKSFILTERFACTORYPOWER, PFNKSFILTERFACTORYPOWER, PKSFILTERFACTORY* FilterFactory)
{
    auto* impl = implFromDeviceObject (DeviceObject);
    if (impl == nullptr || Descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;

    auto* factory = new KsFactoryImpl;
    factory->device = impl;
    factory->factory.FilterDescriptor = Descriptor;
    factory->factory.Bag = &factory->bag;
    // The factory keeps the reference string, and the UNICODE_STRING below borrows its buffer.
    factory->referenceString = RefString != nullptr ? RefString : L"";

    UNICODE_STRING reference;
    RtlInitUnicodeString (&reference, factory->referenceString.c_str());
    // Each category gives one interface link. Links start disabled until
    // KsFilterFactorySetDeviceClassesState enables them.
    for (ULONG i = 0; i < Descriptor->CategoriesCount; ++i)
    {
        UNICODE_STRING link {};
        auto status = IoRegisterDeviceInterface (impl->device.PhysicalDeviceObject, &Descriptor->Categories[i],
                                                 &reference, &link);
        if (! NT_SUCCESS (status))
        {
            // On failure, the links gathered so far are freed with the factory, and nothing is
            // added to the device.
            freeFactory (factory);
            return status;
        }
        factory->links.push_back (link);
    }

    {
        std::lock_guard<std::mutex> lock (impl->factoriesLock);
        // Only a fully built factory joins the device's list, where ksCreate looks it up by
        // reference string.
        impl->factories.push_back (factory);
    }

    if (FilterFactory != nullptr)
        *FilterFactory = &factory->factory;
    return STATUS_SUCCESS;
}

NTSTATUS KsFilterFactorySetDeviceClassesState (PKSFILTERFACTORY FilterFactory, BOOLEAN NewState)
{
    auto* factory = reinterpret_cast<KsFactoryImpl*> (FilterFactory);
    NTSTATUS result = STATUS_SUCCESS;
    // Every link is tried even after one fails, and the last failure is returned.
    for (auto& link : factory->links)
        if (auto status = IoSetDeviceInterfaceState (&link, NewState); ! NT_SUCCESS (status))
            result = status;
    return result;
}

PUNICODE_STRING KsFilterFactoryGetSymbolicLink (PKSFILTERFACTORY FilterFactory)
{
    auto* factory = reinterpret_cast<KsFactoryImpl*> (FilterFactory);
    // The first link is returned, or null for a descriptor with no categories.
    return factory->links.empty() ? nullptr : &factory->links.front();
}

PKSDEVICE KsFilterFactoryGetDevice (PKSFILTERFACTORY FilterFactory)
{
    return &reinterpret_cast<KsFactoryImpl*> (FilterFactory)->device->device;
}

NTSTATUS KsDeleteFilterFactory (PKSFILTERFACTORY FilterFactory)
{
    auto* factory = reinterpret_cast<KsFactoryImpl*> (FilterFactory);
    auto* impl = factory->device;
    // Interfaces are disabled first so no new opens find them.
    KsFilterFactorySetDeviceClassesState (FilterFactory, FALSE);

    std::lock_guard<std::mutex> lock (impl->factoriesLock);
    auto& list = impl->factories;
    list.erase (std::remove (list.begin(), list.end(), factory), list.end());
    // Filters opened through it stay valid until their handles close.
    if (factory->openFilters > 0)
    {
        factory->deleted = true;
        // Keep it reachable for the last close.
        list.push_back (factory);
        return STATUS_SUCCESS;
    }
    freeFactory (factory);
    return STATUS_SUCCESS;
}

PKSFILTER KsGetFilterFromIrp (PIRP Irp)
{
    auto* file = IoGetCurrentIrpStackLocation (Irp)->FileObject;
    // For a pin's file object, the filter it was opened on is returned.
    if (auto* pin = pinFromFile (file))
        return &pin->filter->filter;
    auto* filter = filterFromFile (file);
    return filter != nullptr ? &filter->filter : nullptr;
}

PKSFILTERFACTORY KsFilterGetParentFilterFactory (PKSFILTER Filter)
{
    return &reinterpret_cast<KsFilterImpl*> (Filter)->factory->factory;
}

namespace vel::kernel::ks
{
void releaseFilter (KsFilterImpl* filter, PIRP irp)
{
    // The minidriver's Close runs before the bag is freed. factory and impl are read before the
    // filter is deleted.
    const auto* dispatch = filter->filter.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr)
        dispatch->Close (&filter->filter, irp);
    filter->bag.freeAll();

    auto* factory = filter->factory;
    auto* impl = factory->device;
    delete filter;

    std::lock_guard<std::mutex> lock (impl->factoriesLock);
    // The last filter of a deleted factory takes the factory out of the list and frees it.
    if (--factory->openFilters == 0 && factory->deleted)
    {
        auto& list = impl->factories;
        list.erase (std::remove (list.begin(), list.end(), factory), list.end());
        freeFactory (factory);
    }
}

KsPinImpl* pinFromFile (PFILE_OBJECT file)
{
    // Only a file object tagged as a pin yields a pin; any other tag, or a null file, gives null.
    return file != nullptr && (ULONG_PTR) file->FsContext2 == pinFile ? static_cast<KsPinImpl*> (file->FsContext) : nullptr;
}

KsFilterImpl* filterFromFile (PFILE_OBJECT file)
{
    return file != nullptr && (ULONG_PTR) file->FsContext2 == filterFile ? static_cast<KsFilterImpl*> (file->FsContext) : nullptr;
}
} // namespace vel::kernel::ks
