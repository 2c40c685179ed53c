// The headsets the driver knows by name, and the display name it gives each in its hardware key.
#pragma once

#include <ntddk.h>

namespace veldrv
{

constexpr USHORT velTaroVendorId = 0x20B1;
constexpr USHORT velTaroK1ProductId = 0x30D1;
constexpr USHORT velTaroK1ProProductId = 0x30D2;

bool isKnownModel (USHORT idVendor, USHORT idProduct);

// Writes the model's display name as a string value into the device's instance key, for every
// hardware id the device reports. Failures leave the name unwritten; nothing depends on it.
void writeDisplayName (PDEVICE_OBJECT physicalDeviceObject, USHORT idVendor, USHORT idProduct);

} // namespace veldrv
