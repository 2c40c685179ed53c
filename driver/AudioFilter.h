// The audio filter Windows sees: one render and one capture endpoint at the device's current rate,
// replaced whenever the rate changes.
#pragma once

#include <ks.h>

namespace veldrv
{

struct DeviceState;

// Creates the audio filter factory for the rate (44100, 48000 or 96000); at 48000 Hz the volume
// node sits in the render path only for headsets the driver does not know by name.
PKSFILTERFACTORY createAudioFilterFactory (PKSDEVICE device, ULONG rate, bool unknownModel);

// Replaces the audio filter with the one for the new rate, under the device mutex.
void replaceAudioFilter (DeviceState* state, ULONG rate);

// The filter descriptor a rate uses (for tests and the factory).
const struct KSFILTER_DESCRIPTOR* audioFilterDescriptor (ULONG rate, bool unknownModel);

} // namespace veldrv
