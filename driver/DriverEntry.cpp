// Driver entry: Kernel Streaming takes the device, then three hooks go into the driver object:
// shutdown notification, the private device-control routine, and an unload that chains to the one
// Kernel Streaming installed.
#include "DeviceLifecycle.h"
#include "DriverSettings.h"
#include "PoolTags.h"
#include "PrivateDispatcher.h"

using namespace veldrv;

namespace
{
PDRIVER_UNLOAD kernelStreamingUnload = nullptr;

const KSDEVICE_DESCRIPTOR deviceDescriptor = {
    &deviceDispatch,
    0,       // no static filters: they exist only while a device runs
    nullptr,
    KSDEVICE_DESCRIPTOR_VERSION,
    0,
};

void driverUnload (PDRIVER_OBJECT driverObject)
{
    PAGED_CODE();
    if (kernelStreamingUnload != nullptr)
        kernelStreamingUnload (driverObject);
}
} // namespace

DRIVER_INITIALIZE_EXPORT NTSTATUS DriverEntry (PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    PAGED_CODE();
    detectPoolZeroing();
    rememberServiceKeyPath (RegistryPath);

    auto status = KsInitializeDriver (DriverObject, RegistryPath, &deviceDescriptor);
    if (! NT_SUCCESS (status))
        return status;

    DriverObject->MajorFunction[IRP_MJ_SHUTDOWN] = dispatchShutdown;
    setKernelStreamingDeviceControl (DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL]);
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = dispatchPrivateControl;
    kernelStreamingUnload = DriverObject->DriverUnload;
    DriverObject->DriverUnload = driverUnload;
    return STATUS_SUCCESS;
}
