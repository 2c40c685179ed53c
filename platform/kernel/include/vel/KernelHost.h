// What the host (the stand-in's Plug and Play manager and I/O manager) needs from the kernel
// library beyond the driver-facing API: the registry it works on, what it knows of physical
// devices, the published device interfaces, the shutdown list, and IRPs issued for user processes.
#pragma once

#include "../ntddk.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vel::kernel
{

class Hive;

// Every Zw registry call works on this hive; without one, key opens fail.
void setRegistryHive (Hive* hive);
Hive* registryHive();

// What the bus reports about a physical device object.
struct PhysicalDeviceInfo
{
    std::wstring deviceId;    // USB\VID_20B1&PID_30D1
    std::wstring instanceKey; // the instance's key name under the device id, its serial number
    std::vector<std::wstring> hardwareIds;
    std::wstring description;
};
void setPhysicalDeviceInfo (PDEVICE_OBJECT physicalDeviceObject, const PhysicalDeviceInfo& info);
void forgetPhysicalDevice (PDEVICE_OBJECT physicalDeviceObject);
std::wstring enumKeyPath (const PhysicalDeviceInfo& info); // \Registry\Machine\SYSTEM\CurrentControlSet\Enum\...

struct DeviceInterfaceRecord
{
    GUID category {};
    std::wstring symbolicLink;
    std::wstring referenceString;
    PDEVICE_OBJECT physicalDeviceObject = nullptr;
    bool enabled = false;
};
std::vector<DeviceInterfaceRecord> deviceInterfaces();
// Disables and forgets every interface of a physical device (the device is gone).
void removeDeviceInterfaces (PDEVICE_OBJECT physicalDeviceObject);
void disableDeviceInterfaces (PDEVICE_OBJECT physicalDeviceObject);

// Devices that asked for IRP_MJ_SHUTDOWN, in registration order.
std::vector<PDEVICE_OBJECT> shutdownRegistrations();

// An IRP that the host issued on behalf of someone outside the kernel: when its completion reaches
// the top of the stack, onComplete runs (at the completing IRQL) and the IRP is freed afterwards.
struct HostIrpOwner
{
    virtual ~HostIrpOwner() = default;
    virtual void irpCompleted (PIRP irp) = 0;
};
void setHostIrpOwner (PIRP irp, HostIrpOwner* owner);

// The user process on whose behalf the current thread runs a request: the kernel asks it for the
// objects behind handles that the process passes inside its requests (an event to signal, say).
struct UserProcess
{
    virtual ~UserProcess() = default;
    // A new descriptor for the eventfd behind the process's event handle, or -1 when the handle is not
    // an event of that process. The kernel owns the descriptor returned.
    virtual int duplicateEventHandle (std::uint64_t handleValue) = 0;
};
void setCurrentUserProcess (UserProcess* process); // for the calling thread
UserProcess* currentUserProcess();

// Pool accounting, to find leaks in tests: live allocations (with this tag, or all when 0).
std::size_t outstandingPoolAllocations (ULONG tag = 0);

// System threads whose start routine has not returned yet (a driver that stops must leave none).
std::size_t liveSystemThreads();

// The debugger: every DbgPrint message goes to the sink while one is set (tests read what the driver
// tells the debugger), besides stderr when VEL_DEBUG is set. The sink runs on the printing thread, at
// its IRQL, under a lock: it must be quick and must not print.
using DebugOutputSink = std::function<void (const char* text)>;
void setDebugOutputSink (DebugOutputSink sink);

// Whether ZwQuerySystemInformation reports pool zeroing support (tests try both answers).
void setPoolZeroingSupported (bool supported);

} // namespace vel::kernel
