/*
 * Implements the byte queue, with every operation done under the FIFO's own spin lock so that
 * callers at up to DISPATCH_LEVEL can share one FIFO. Data always starts at offset zero: appends
 * write at `fill`, and takes copy from the front and then shift the rest down.
 */
#include "ByteFifo.h"
#include "PoolTags.h"

namespace veldrv
{

bool initializeFifo (ByteFifo& fifo, ULONG capacity, ULONG tag)
{
    KeInitializeSpinLock (&fifo.lock);
    fifo.fill = 0;
    fifo.buffer = static_cast<PUCHAR> (allocateZeroed (capacity, tag));
    // When allocation fails, capacity becomes zero, so any non-empty append fails.
    fifo.capacity = fifo.buffer != nullptr ? capacity : 0;
    fifo.depthLimit = fifo.capacity;
    return fifo.buffer != nullptr;
}

void freeFifo (ByteFifo& fifo, ULONG tag)
{
    if (fifo.buffer != nullptr)
        ExFreePoolWithTag (fifo.buffer, tag);
    fifo.buffer = nullptr;
    fifo.capacity = fifo.fill = fifo.depthLimit = 0;
}

bool appendToFifo (ByteFifo& fifo, const void* data, ULONG bytes)
{
    KIRQL irql;
    KeAcquireSpinLock (&fifo.lock, &irql);
    // The effective limit is the smaller of the two, because a depth limit may be set above
    // capacity.
    const ULONG limit = fifo.depthLimit < fifo.capacity ? fifo.depthLimit : fifo.capacity;
    // Written this way so that `fill + bytes` cannot overflow. For example, with limit 100, fill
    // 90 and bytes 20, the check is 90 <= 80, which is false.
    const bool fits = bytes <= limit && fifo.fill <= limit - bytes;
    if (fits)
    {
        RtlCopyMemory (fifo.buffer + fifo.fill, data, bytes);
        fifo.fill += bytes;
    }
    KeReleaseSpinLock (&fifo.lock, irql);
    return fits;
}

bool takeFromFifo (ByteFifo& fifo, void* destination, ULONG bytes)
{
    KIRQL irql;
    KeAcquireSpinLock (&fifo.lock, &irql);
    const bool enough = fifo.fill >= bytes;
    if (enough)
    {
        if (destination != nullptr)
            RtlCopyMemory (destination, fifo.buffer, bytes);
        // The source and destination overlap, so this needs a move rather than a copy. Each take
        // costs time in proportion to the bytes left behind.
        RtlMoveMemory (fifo.buffer, fifo.buffer + bytes, fifo.fill - bytes);
        fifo.fill -= bytes;
    }
    KeReleaseSpinLock (&fifo.lock, irql);
    return enough;
}

bool discardFromFifo (ByteFifo& fifo, ULONG bytes)
{
    return takeFromFifo (fifo, nullptr, bytes);
}

void clearFifo (ByteFifo& fifo)
{
    KIRQL irql;
    KeAcquireSpinLock (&fifo.lock, &irql);
    fifo.fill = 0;
    KeReleaseSpinLock (&fifo.lock, irql);
}

ULONG fifoFill (ByteFifo& fifo)
{
    KIRQL irql;
    KeAcquireSpinLock (&fifo.lock, &irql);
    const auto fill = fifo.fill;
    KeReleaseSpinLock (&fifo.lock, irql);
    return fill;
}

void setFifoDepthLimit (ByteFifo& fifo, ULONG limit)
{
    KIRQL irql;
    KeAcquireSpinLock (&fifo.lock, &irql);
    // This is not checked against `fill`. A fill already above the new limit stays until it is
    // taken, and only appends are refused.
    fifo.depthLimit = limit;
    KeReleaseSpinLock (&fifo.lock, irql);
}

} // namespace veldrv
