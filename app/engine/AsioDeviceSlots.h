// Sixteen process-wide device slots. An ASIO driver calls its host back through plain functions
// with no context pointer, so each slot has its own set of callback functions that look their
// device up in the slot table; a device hands its driver the set of the slot it occupies.
//
// The table is written on the message thread when a device is made or deleted and read by the
// driver's threads on every callback, hence the atomics.
#pragma once

#include <iasio.h>

namespace vel::engine
{

class MyASIOAudioIODevice;

namespace AsioDeviceSlots
{
constexpr int count = 16;

// The lowest slot no device occupies, or -1 when all are taken.
int lowestFree() noexcept;
void enter (int slot, MyASIOAudioIODevice* device) noexcept;
void leave (MyASIOAudioIODevice* device) noexcept;
MyASIOAudioIODevice* occupant (int slot) noexcept;

// The driver callbacks of one slot (bufferSwitch, sampleRateDidChange, asioMessage,
// bufferSwitchTimeInfo).
ASIOCallbacks callbacksFor (int slot) noexcept;
} // namespace AsioDeviceSlots

} // namespace vel::engine
