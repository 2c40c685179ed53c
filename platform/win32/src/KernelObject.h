// Every HANDLE names an object in one process-wide table. Handle values are never reused, so a
// stale handle finds nothing (ERROR_INVALID_HANDLE) instead of someone else's object, and a call in
// progress keeps its object alive through its shared_ptr while another thread closes the handle.
#pragma once

#include "windows.h"

#include <memory>

namespace vel::win32
{

class KernelObject
{
public:
    virtual ~KernelObject() = default;

    // WAIT_OBJECT_0, WAIT_TIMEOUT or WAIT_FAILED, as WaitForSingleObject reports it.
    virtual DWORD wait (DWORD milliseconds) { return WAIT_FAILED; }

    // A descriptor that polls readable while the object is signalled, for waits on several objects
    // at once; -1 when the object cannot be waited on that way.
    virtual int pollDescriptor() const { return -1; }

    // CloseHandle: the handle is already out of the table; release what the object holds.
    virtual void close() {}
};

HANDLE insertObject (std::shared_ptr<KernelObject> object);
std::shared_ptr<KernelObject> findObject (HANDLE handle);
std::shared_ptr<KernelObject> removeObject (HANDLE handle);
std::size_t objectCount();

template <typename ObjectType> std::shared_ptr<ObjectType> findObjectAs (HANDLE handle)
{
    return std::dynamic_pointer_cast<ObjectType> (findObject (handle));
}

} // namespace vel::win32
