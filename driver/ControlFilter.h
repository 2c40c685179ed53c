// The pin-less filter published under "xmosctl": it exists so that an application can open a handle
// on the device and speak the private channel.
#pragma once

#include <ks.h>

namespace veldrv
{

// Creates the factory, describes its interface for the Kernel Streaming proxy and enables it;
// nullptr when creation failed (the driver goes on without it).
PKSFILTERFACTORY createControlFilterFactory (PKSDEVICE device);

// Creates a filter factory under a reference string, writes its interface's CLSID and FriendlyName
// and enables its interfaces.
PKSFILTERFACTORY createPublishedFactory (PKSDEVICE device, const KSFILTER_DESCRIPTOR* descriptor, PCWSTR referenceString,
                                         PCWSTR friendlyName);

} // namespace veldrv
