/*
 * Asks Windows for the high priority class for the current process, checking first whether it
 * already has it.
 */
#include "ProcessPriority.h"

#include <windows.h>

namespace vel::host
{

bool raiseProcessPriority()
{
    const auto process = GetCurrentProcess();
    if (GetPriorityClass (process) == HIGH_PRIORITY_CLASS)
        return true;
    return SetPriorityClass (process, HIGH_PRIORITY_CLASS) != FALSE;
}

} // namespace vel::host
