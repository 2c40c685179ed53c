// A byte queue with its own spin lock. Blocks go in whole or not at all, and come out in exactly
// the size asked for or not at all, so the audio path never sees half a frame.
#pragma once

#include <ntddk.h>

namespace veldrv
{

struct ByteFifo
{
    PUCHAR buffer;
    ULONG capacity;
    ULONG fill;
    ULONG depthLimit; // appends stop here; equal to capacity unless a limit is set
    KSPIN_LOCK lock;
};

// Allocates the buffer; false when there is no memory (the FIFO then refuses everything).
bool initializeFifo (ByteFifo& fifo, ULONG capacity, ULONG tag);
void freeFifo (ByteFifo& fifo, ULONG tag);

// Any IRQL up to DISPATCH_LEVEL.
bool appendToFifo (ByteFifo& fifo, const void* data, ULONG bytes);
bool takeFromFifo (ByteFifo& fifo, void* destination, ULONG bytes); // a null destination drops them
bool discardFromFifo (ByteFifo& fifo, ULONG bytes); // the oldest `bytes`, only if there are that many
void clearFifo (ByteFifo& fifo);
ULONG fifoFill (ByteFifo& fifo);
void setFifoDepthLimit (ByteFifo& fifo, ULONG limit);

} // namespace veldrv
