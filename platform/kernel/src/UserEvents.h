/*
 * Declares the kernel's hooks for user-process events, which drivers reference by handle and
 * signal like any KEVENT.
 */
#pragma once

#include "../include/ntddk.h"

namespace vel::kernel
{
constexpr LONG userEventTypeFlag = 0x100;

bool isUserEvent (const DISPATCHER_HEADER& header);
void signalUserEvent (PKEVENT event);
NTSTATUS referenceUserEvent (HANDLE handle, PVOID* object);
} // namespace vel::kernel
