// The driver's device-control routine: takes the three private control codes away from Kernel
// Streaming and passes everything else on to it.
#pragma once

#include <ntddk.h>

namespace veldrv
{

// Remembers Kernel Streaming's own device-control routine, to which other codes go.
void setKernelStreamingDeviceControl (PDRIVER_DISPATCH dispatch);

NTSTATUS dispatchPrivateControl (PDEVICE_OBJECT deviceObject, PIRP irp);

} // namespace veldrv
