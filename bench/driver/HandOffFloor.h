// The floor under the link's CPU on this machine: two processes that pass control between them as
// the link does every period, and do nothing else. A host-like process has a clock thread that
// signals an eventfd every 5 ms (the data-ready event) and a server thread that answers requests;
// a client-like process waits for the event at the time-critical priority asioprobe's streaming
// thread gets, then makes two request/reply round trips (the link's read and write) through futex
// words in shared memory, the cheapest hand-off between processes there is. Whatever the real path
// costs above this is its own; this much no design with the same three hand-offs a period avoids.
// Its threads run at the link's real-time priorities, on the processor the link keeps to.
#pragma once

#include <AudioProcessor.h>
#include <RealTimePriorities.h>
#include <RequestSlots.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <ctime>
#include <pthread.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace handofffloor
{

struct Shared
{
    std::atomic<std::uint32_t> request{0}; // counted up by the client, one per request
    std::atomic<std::uint32_t> reply{0};   // counted up to the request's number by the server
    std::atomic<std::uint32_t> stop{0};
};

// One request and its reply through the words: the client counts `request` up to the request's
// number and waits until `reply` reaches it; the server waits for that number and answers it.
inline void waitForValue (std::atomic<std::uint32_t>& word, std::uint32_t wanted)
{
    for (std::uint32_t seen; (seen = word.load()) != wanted;)
        vel::protocol::waitOnWord (word, seen);
}

inline void ask (Shared& shared, std::uint32_t number)
{
    shared.request.store (number);
    vel::protocol::wakeWord (shared.request);
    waitForValue (shared.reply, number);
}

inline void answer (Shared& shared, std::uint32_t number)
{
    shared.reply.store (number);
    vel::protocol::wakeWord (shared.reply);
}

// Sleeps until `next` moved on by `nanoseconds`, as a clock with that period does.
inline void sleepUntil (timespec& next, long nanoseconds)
{
    next.tv_nsec += nanoseconds;
    while (next.tv_nsec >= 1'000'000'000)
    {
        next.tv_nsec -= 1'000'000'000;
        ++next.tv_sec;
    }
    ::clock_nanosleep (CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
}

// Runs the pair until destroyed; `hostPid` and `clientPid` are the two processes to measure.
class Pair
{
public:
    Pair()
    {
        shared = static_cast<Shared*> (
            ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
        event = ::eventfd (0, EFD_CLOEXEC);
        if (shared == MAP_FAILED || event < 0)
            return;
        new (shared) Shared();

        clientPid = ::fork();
        if (clientPid == 0)
            runClient();
        hostPid = ::fork();
        if (hostPid == 0)
            runHost();
    }

    ~Pair()
    {
        if (shared == MAP_FAILED || shared == nullptr)
            return;
        shared->stop.store (1);
        for (pid_t pid : {clientPid, hostPid})
            if (pid > 0)
            {
                ::kill (pid, SIGKILL);
                ::waitpid (pid, nullptr, 0);
            }
        ::munmap (shared, sizeof (Shared));
        ::close (event);
    }

    bool running() const { return clientPid > 0 && hostPid > 0; }

    pid_t hostPid = -1, clientPid = -1;

private:
    [[noreturn]] void runClient()
    {
        vel::platform::runAsAudioThread (::pthread_self(), vel::platform::timeCriticalPriority);
        std::uint32_t number = 0;
        for (;;)
        {
            std::uint64_t count = 0;
            if (::read (event, &count, sizeof (count)) != (ssize_t) sizeof (count) && errno != EINTR)
                ::_exit (1);
            for (int exchange = 0; exchange < 2; ++exchange)
                ask (*shared, ++number);
        }
    }

    [[noreturn]] void runHost()
    {
        std::thread clock ([this] {
            vel::platform::runAsAudioThread (::pthread_self(), vel::platform::busPriority);
            timespec next{};
            ::clock_gettime (CLOCK_MONOTONIC, &next);
            for (;;)
            {
                sleepUntil (next, 5'000'000);
                const std::uint64_t one = 1;
                [[maybe_unused]] auto written = ::write (event, &one, sizeof (one));
            }
        });
        vel::platform::runAsAudioThread (::pthread_self(), vel::platform::timeCriticalPriority);
        for (std::uint32_t number = 1;; ++number)
        {
            waitForValue (shared->request, number);
            answer (*shared, number);
        }
    }

    Shared* shared = nullptr;
    int event = -1;
};

} // namespace handofffloor
