// Events of user processes referenced by drivers. A process's event is an eventfd on its side; the
// kernel gets its own descriptor for it and a dispatcher object whose KeSetEvent writes to it, so a
// driver signals the client's event exactly as it would on Windows.
#include "../include/vel/KernelHost.h"
#include "ObjectManager.h"
#include "UserEvents.h"

#include <cstdint>
#include <unistd.h>

namespace
{
thread_local vel::kernel::UserProcess* currentProcess = nullptr;

struct UserEvent
{
    KEVENT event;
    int descriptor = -1;

    ~UserEvent()
    {
        if (descriptor >= 0)
            ::close (descriptor);
    }
};
} // namespace

namespace vel::kernel
{
void setCurrentUserProcess (UserProcess* process) { currentProcess = process; }
UserProcess* currentUserProcess() { return currentProcess; }

bool isUserEvent (const DISPATCHER_HEADER& header) { return (header.Type & userEventTypeFlag) != 0; }

void signalUserEvent (PKEVENT event)
{
    auto* userEvent = reinterpret_cast<UserEvent*> (event);
    const std::uint64_t one = 1;
    // A full counter only means the client has not yet consumed earlier signals; it wakes anyway.
    [[maybe_unused]] auto written = ::write (userEvent->descriptor, &one, sizeof (one));
}

NTSTATUS referenceUserEvent (HANDLE handle, PVOID* object)
{
    if (currentProcess == nullptr)
        return STATUS_INVALID_HANDLE;

    const int descriptor = currentProcess->duplicateEventHandle (reinterpret_cast<std::uint64_t> (handle));
    if (descriptor < 0)
        return STATUS_OBJECT_TYPE_MISMATCH;

    auto* userEvent = createObject<UserEvent> (*ExEventObjectType);
    userEvent->descriptor = descriptor;
    userEvent->event.Header.Type = SynchronizationEvent | userEventTypeFlag;
    userEvent->event.Header.SignalState = 0;
    *object = &userEvent->event;
    return STATUS_SUCCESS;
}
} // namespace vel::kernel
