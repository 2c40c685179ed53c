// The Multimedia Class Scheduler: a thread joins a task ("Pro Audio") to get the scheduling that
// task stands for. Here joining asks for real-time scheduling when the system permits it; when it
// does not, the thread still counts as joined and runs as before.
#pragma once

#include "windows.h"

enum AVRT_PRIORITY
{
    AVRT_PRIORITY_VERYLOW = -2,
    AVRT_PRIORITY_LOW = -1,
    AVRT_PRIORITY_NORMAL = 0,
    AVRT_PRIORITY_HIGH = 1,
    AVRT_PRIORITY_CRITICAL = 2,
};

HANDLE AvSetMmThreadCharacteristicsW (LPCWSTR TaskName, LPDWORD TaskIndex);
BOOL AvSetMmThreadPriority (HANDLE AvrtHandle, AVRT_PRIORITY Priority);
BOOL AvRevertMmThreadCharacteristics (HANDLE AvrtHandle);
