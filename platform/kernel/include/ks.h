// Kernel Streaming (AVStream) as veldrv uses it: driver initialisation, the KS device with its
// context, object bag and device mutex, filter factories published as device interfaces, and
// filters opened through them.
#pragma once

#include "ntddk.h"

struct KSDEVICE;
struct KSFILTER;
struct KSFILTERFACTORY;
struct KSPIN;
struct KSFILTER_DESCRIPTOR;
using PKSDEVICE = KSDEVICE*;
using PKSFILTER = KSFILTER*;
using PKSFILTERFACTORY = KSFILTERFACTORY*;
using PKSPIN = KSPIN*;
using KSOBJECT_BAG = PVOID;
using PFNKSFREE = void (*) (PVOID Data);

// Goes in KSDEVICE_DESCRIPTOR::Version, as the next constant goes in KSFILTER_DESCRIPTOR::Version.
constexpr ULONG KSDEVICE_DESCRIPTOR_VERSION = 0x100;
constexpr ULONG KSFILTER_DESCRIPTOR_VERSION = 0xFFFFFFFF;
// Shares its bits with the filter descriptor version but means something else. In a
// KSTOPOLOGY_CONNECTION, a FromNode or ToNode set to this names the filter itself rather than one
// of its nodes, and the pin field beside it is then a filter pin id. For example, { KSFILTER_NODE,
// 0, 0, 1 } runs filter pin 0 into pin 1 of node 0.
constexpr ULONG KSFILTER_NODE = 0xFFFFFFFF;

// Well-known names.
inline constexpr GUID KSNAME_Filter = { 0x9B365890, 0x165F, 0x11D0, { 0xA1, 0x95, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4 } };

//==============================================================================
// Device
struct KSDEVICE_DISPATCH
{
    // Each callback is optional: a null entry leaves that Plug and Play or power request to Kernel
    // Streaming's own handling. Add runs once, when the KS device is created, before Start.
    NTSTATUS (*Add) (PKSDEVICE Device);
    NTSTATUS (*Start) (PKSDEVICE Device, PIRP Irp, PVOID TranslatedResourceList, PVOID UntranslatedResourceList);
    NTSTATUS (*PostStart) (PKSDEVICE Device);
    NTSTATUS (*QueryStop) (PKSDEVICE Device, PIRP Irp);
    void (*CancelStop) (PKSDEVICE Device, PIRP Irp);
    void (*Stop) (PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryRemove) (PKSDEVICE Device, PIRP Irp);
    void (*CancelRemove) (PKSDEVICE Device, PIRP Irp);
    void (*Remove) (PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryCapabilities) (PKSDEVICE Device, PIRP Irp, PDEVICE_CAPABILITIES Capabilities);
    void (*SurpriseRemoval) (PKSDEVICE Device, PIRP Irp);
    NTSTATUS (*QueryPower) (PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE DeviceTo, DEVICE_POWER_STATE DeviceFrom,
                            SYSTEM_POWER_STATE SystemTo, SYSTEM_POWER_STATE SystemFrom, ULONG Action);
    void (*SetPower) (PKSDEVICE Device, PIRP Irp, DEVICE_POWER_STATE To, DEVICE_POWER_STATE From);
    NTSTATUS (*QueryInterface) (PKSDEVICE Device, PIRP Irp);
};

struct KSDEVICE_DESCRIPTOR
{
    const KSDEVICE_DISPATCH* Dispatch;
    ULONG FilterDescriptorsCount;
    // FilterDescriptorsCount pointers, one per kind of filter the device offers.
    const KSFILTER_DESCRIPTOR* const* FilterDescriptors;
    ULONG Version;
    ULONG Flags;
};

struct KSDEVICE
{
    const KSDEVICE_DESCRIPTOR* Descriptor;
    // Items added with KsAddItemToObjectBag are freed together with the device, each through the
    // PFNKSFREE it was added with.
    KSOBJECT_BAG Bag;
    // The driver's own per-device state. Kernel Streaming does not free it, so the driver either
    // adds it to Bag or frees it itself.
    PVOID Context;
    PDEVICE_OBJECT FunctionalDeviceObject;
    PDEVICE_OBJECT PhysicalDeviceObject;
    // The device below this one in the stack, where requests the driver does not complete go with
    // IoCallDriver.
    PDEVICE_OBJECT NextDeviceObject;
    BOOLEAN Started;
    SYSTEM_POWER_STATE SystemPowerState;
    DEVICE_POWER_STATE DevicePowerState;
};

NTSTATUS KsInitializeDriver (PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath, const KSDEVICE_DESCRIPTOR* Descriptor);
PKSDEVICE KsGetDeviceForDeviceObject (PDEVICE_OBJECT FunctionalDeviceObject);
// Takes the device mutex, which serialises the driver's work with Kernel Streaming's own Plug and
// Play and power handling. Each call needs a matching KsReleaseDevice, and as a mutex it is taken
// only at PASSIVE_LEVEL.
void KsAcquireDevice (PKSDEVICE Device);
void KsReleaseDevice (PKSDEVICE Device);

NTSTATUS KsAddItemToObjectBag (KSOBJECT_BAG ObjectBag, PVOID Item, PFNKSFREE Free);
// With Free TRUE the item is released through its free routine once no bag holds it any more.
ULONG KsRemoveItemFromObjectBag (KSOBJECT_BAG ObjectBag, PVOID Item, BOOLEAN Free);

// The routines Kernel Streaming installs in a driver object, for drivers that hook them and pass
// what they do not handle on.
NTSTATUS KsDefaultDispatchPnp (PDEVICE_OBJECT DeviceObject, PIRP Irp);
// Sends the IRP on to the next device in the stack unchanged, for major functions the driver hooks
// but leaves alone.
NTSTATUS KsDefaultForwardIrp (PDEVICE_OBJECT DeviceObject, PIRP Irp);

//==============================================================================
// Filters
struct KSFILTER_DISPATCH
{
    NTSTATUS (*Create) (PKSFILTER Filter, PIRP Irp);
    NTSTATUS (*Close) (PKSFILTER Filter, PIRP Irp);
    NTSTATUS (*Process) (PKSFILTER Filter, PVOID ProcessPinsIndex);
    NTSTATUS (*Reset) (PKSFILTER Filter);
};

struct KSAUTOMATION_TABLE;
struct KSPIN_DESCRIPTOR_EX;
struct KSNODE_DESCRIPTOR;
struct KSTOPOLOGY_CONNECTION;
struct KSCOMPONENTID;

struct KSFILTER_DESCRIPTOR
{
    const KSFILTER_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    // KSFILTER_DESCRIPTOR_VERSION.
    ULONG Version;
    ULONG Flags;
    const GUID* ReferenceGuid;
    ULONG PinDescriptorsCount;
    // Size of each element of PinDescriptors, normally sizeof (KSPIN_DESCRIPTOR_EX). A larger
    // value lets a driver append its own fields to each pin descriptor and still have the array
    // stepped through correctly; NodeDescriptorSize does the same for nodes.
    ULONG PinDescriptorSize;
    const KSPIN_DESCRIPTOR_EX* PinDescriptors;
    ULONG CategoriesCount;
    // KsCreateFilterFactory registers one device interface per entry here.
    const GUID* Categories;
    ULONG NodeDescriptorsCount;
    ULONG NodeDescriptorSize;
    const KSNODE_DESCRIPTOR* NodeDescriptors;
    ULONG ConnectionsCount;
    const KSTOPOLOGY_CONNECTION* Connections;
    const KSCOMPONENTID* ComponentId;
};

struct KSFILTER
{
    const KSFILTER_DESCRIPTOR* Descriptor;
    // Items put here are freed when the filter closes.
    KSOBJECT_BAG Bag;
    PVOID Context;
};

struct KSFILTERFACTORY
{
    const KSFILTER_DESCRIPTOR* FilterDescriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
};

using PFNKSFILTERFACTORYPOWER = void (*) (PKSFILTERFACTORY FilterFactory, DEVICE_POWER_STATE State);

// Registers the factory's device interfaces (one per category, under the reference string) and
// its create item; the interfaces stay disabled until KsFilterFactorySetDeviceClassesState.
NTSTATUS KsCreateFilterFactory (PDEVICE_OBJECT DeviceObject, const KSFILTER_DESCRIPTOR* Descriptor, PCWSTR RefString,
                                PVOID SecurityDescriptor, ULONG CreateItemFlags, PFNKSFILTERFACTORYPOWER SleepCallback,
                                PFNKSFILTERFACTORYPOWER WakeCallback, PKSFILTERFACTORY* FilterFactory);
// TRUE enables the interfaces KsCreateFilterFactory registered, which is what lets a client find
// and open the filter; FALSE takes them away again.
NTSTATUS KsFilterFactorySetDeviceClassesState (PKSFILTERFACTORY FilterFactory, BOOLEAN NewState);
// The link belongs to the factory: the caller does not free it or keep it past
// KsDeleteFilterFactory.
PUNICODE_STRING KsFilterFactoryGetSymbolicLink (PKSFILTERFACTORY FilterFactory);
// Disables the interfaces, removes the create item and frees the factory.
NTSTATUS KsDeleteFilterFactory (PKSFILTERFACTORY FilterFactory);
PKSDEVICE KsFilterFactoryGetDevice (PKSFILTERFACTORY FilterFactory);
// The filter whose file object a create, close or property IRP was sent to.
PKSFILTER KsGetFilterFromIrp (PIRP Irp);
