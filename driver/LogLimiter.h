// Trouble on the bus reaches the debugger at most once a second, with the count of what went unsaid
// meanwhile, so that a headset failing every transfer tells us once instead of flooding the log.
// Any IRQL up to DISPATCH_LEVEL.
#pragma once

#include <ntddk.h>

namespace veldrv
{

struct LogLimiter
{
    KSPIN_LOCK lock;
    LONGLONG nextAllowed; // performance counter ticks
    ULONG suppressed;
};

void initializeLogLimiter (LogLimiter& limiter);

// True when a message may go out now; `suppressed` then says how many were held back before it.
bool mayLog (LogLimiter& limiter, ULONG& suppressed);

} // namespace veldrv
