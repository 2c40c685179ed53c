#include "EventObject.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace vel::win32
{

EventObject::EventObject (bool manual, bool initialState)
    : manualReset (manual), onDescriptor (!manual), signalled (initialState)
{
    fd = ::eventfd (initialState && !manual ? 1 : 0, EFD_NONBLOCK | EFD_CLOEXEC);
}

EventObject::~EventObject()
{
    if (fd >= 0)
        ::close (fd);
}

int EventObject::descriptor() const
{
    if (!onDescriptor.exchange (true))
    {
        // The descriptor has stayed clear so far; a set() racing with this sees onDescriptor and
        // writes it itself, and writing twice leaves it just as signalled.
        if (signalled.load())
        {
            const std::uint64_t one = 1;
            [[maybe_unused]] auto written = ::write (fd, &one, sizeof (one));
        }
    }
    return fd;
}

void EventObject::set()
{
    if (!onDescriptor.load())
    {
        signalled.store (true);
        if (!onDescriptor.load())
            return;
    }
    // Setting a signalled event changes nothing; adding to the counter keeps it signalled just the same.
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write (fd, &one, sizeof (one));
}

void EventObject::reset()
{
    if (!onDescriptor.load())
    {
        signalled.store (false);
        if (!onDescriptor.load())
            return;
    }
    std::uint64_t value;
    [[maybe_unused]] auto taken = ::read (fd, &value, sizeof (value));
}

DWORD EventObject::wait (DWORD milliseconds)
{
    if (!onDescriptor.load())
    {
        if (signalled.load())
            return WAIT_OBJECT_0;
        if (milliseconds == 0)
            return WAIT_TIMEOUT;
        descriptor(); // blocking needs the descriptor
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (milliseconds);

    for (;;)
    {
        int timeout = -1;
        if (milliseconds != INFINITE)
        {
            const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();
            timeout = (int) std::max<long long> (0, std::min<long long> (left, 0x7fffffff));
        }

        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll (&p, 1, timeout);
        if (ready < 0)
        {
            if (errno == EINTR)
                continue;
            return WAIT_FAILED;
        }
        if (ready == 0)
            return WAIT_TIMEOUT;
        if (manualReset)
            return WAIT_OBJECT_0;

        // An auto-reset event releases one waiter: whoever empties the counter wins; the others wait on.
        std::uint64_t value;
        if (::read (fd, &value, sizeof (value)) == (ssize_t) sizeof (value))
            return WAIT_OBJECT_0;
        if (errno != EAGAIN && errno != EINTR)
            return WAIT_FAILED;
    }
}

} // namespace vel::win32
