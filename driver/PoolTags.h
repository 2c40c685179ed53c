// Pool tags and the zero-filled allocation every driver buffer comes from.
#pragma once

#include <ntddk.h>

namespace veldrv
{

constexpr ULONG bufferPoolTag = 0x61626364;
constexpr ULONG statePoolTag = 0x774E6350; // device state, USB context, passthrough object
constexpr ULONG usbRequestPoolTag = 0x006D6457;

// Remembers at driver entry whether the system zero-fills pool for us (PASSIVE_LEVEL).
void detectPoolZeroing();

// Zero-filled non-paged pool; nullptr when the system has none to give.
PVOID allocateZeroed (SIZE_T bytes, ULONG tag);

template <typename T>
T* allocateZeroed (ULONG tag)
{
    return static_cast<T*> (allocateZeroed (sizeof (T), tag));
}

} // namespace veldrv
