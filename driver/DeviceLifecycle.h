// The KS device dispatch of the headset: add, start, halt, power and removal.
#pragma once

#include <ks.h>

namespace veldrv
{

struct DeviceState;

extern const KSDEVICE_DISPATCH deviceDispatch;

// Saves volumes and switches, raises the release flag and stops streaming (stop, removal, surprise
// removal and system shutdown all end here).
void haltDevice (DeviceState* state);

// IRP_MJ_SHUTDOWN on the functional device object.
NTSTATUS dispatchShutdown (PDEVICE_OBJECT deviceObject, PIRP irp);

} // namespace veldrv
