// Device commands: the 128-byte set and get records through which the panels read and change the
// driver's settings. Every command succeeds; a refused value is seen only by reading it back.
#pragma once

#include <ntddk.h>
#include <vel/channel/CommandRecords.h>

namespace veldrv
{

struct DeviceState;

// A snapshot of the request's fields, read once from the caller's buffer.
using DeviceCommand = vel::channel::CommandRequest;

// Runs at PASSIVE_LEVEL in the requesting thread. reply is the caller's 128-byte buffer; only the
// bytes a command defines are written.
void handleDeviceCommand (DeviceState* state, const DeviceCommand& command, UCHAR* reply);

} // namespace veldrv
