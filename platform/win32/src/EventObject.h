// A Windows event over an eventfd: signalled while the counter is nonzero. Being a descriptor, it
// can be handed to the host and signalled by the driver's side directly.
//
// A manual-reset event keeps its state in memory until its descriptor is asked for (to wait on it
// together with others, to hand it to the host) or a wait has to block: most of them only carry the
// end of a request to the thread that made it, which finds it signalled, and setting, resetting and
// such a wait then make no system call. From the first request for the descriptor on, the
// descriptor alone holds the state. Auto-reset events use the descriptor from the start, so that a
// signal is never taken twice.
#pragma once

#include "KernelObject.h"

#include <atomic>

namespace vel::win32
{

class EventObject : public KernelObject
{
public:
    EventObject (bool manualReset, bool initialState);
    ~EventObject() override;

    bool isValid() const { return fd >= 0; }
    int descriptor() const;

    void set();
    void reset();
    DWORD wait (DWORD milliseconds) override;
    int pollDescriptor() const override { return descriptor(); }

private:
    int fd = -1;
    const bool manualReset;
    mutable std::atomic<bool> onDescriptor;
    std::atomic<bool> signalled;
};

} // namespace vel::win32
