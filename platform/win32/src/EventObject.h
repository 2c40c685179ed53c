// A Windows event over an eventfd: signalled while the counter is nonzero. Being a descriptor, it
// can be handed to the host and signalled by the driver's side directly.
#pragma once

#include "KernelObject.h"

namespace vel::win32
{

class EventObject : public KernelObject
{
public:
    EventObject (bool manualReset, bool initialState);
    ~EventObject() override;

    bool isValid() const { return fd >= 0; }
    int descriptor() const { return fd; }

    void set();
    void reset();
    DWORD wait (DWORD milliseconds) override;
    int pollDescriptor() const override { return fd; }

private:
    int fd = -1;
    const bool manualReset;
};

} // namespace vel::win32
