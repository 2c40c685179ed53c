/*
 * Lets a message out at most once per performance-counter second and counts the ones it held back;
 * the spin lock keeps the time and the count consistent between callers.
 */
#include "LogLimiter.h"

namespace veldrv
{

void initializeLogLimiter (LogLimiter& limiter)
{
    KeInitializeSpinLock (&limiter.lock);
    limiter.nextAllowed = 0;
    limiter.suppressed = 0;
}

bool mayLog (LogLimiter& limiter, ULONG& suppressed)
{
    LARGE_INTEGER frequency;
    const auto now = KeQueryPerformanceCounter (&frequency).QuadPart;

    KIRQL irql;
    KeAcquireSpinLock (&limiter.lock, &irql);
    const bool allowed = now >= limiter.nextAllowed;
    if (allowed)
    {
        suppressed = limiter.suppressed;
        limiter.suppressed = 0;
        // Frequency is ticks per second: with 10,000,000 and now at 50,000,000, nothing more is
        // allowed before tick 60,000,000.
        limiter.nextAllowed = now + frequency.QuadPart;
    }
    else
    {
        ++limiter.suppressed;
    }
    KeReleaseSpinLock (&limiter.lock, irql);
    return allowed;
}

} // namespace veldrv
