// IRQL, spin locks, dispatcher objects (events and threads), waits and time.
// Each thread carries its own IRQL. A spin lock raises to DISPATCH_LEVEL; waiting with a timeout at
// DISPATCH_LEVEL is a bug check on Windows, so it aborts here with a message instead of hiding it.
#include "../include/vel/KernelHost.h"
#include "ObjectManager.h"
#include "UserEvents.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <thread>
#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace
{
thread_local KIRQL currentIrql = PASSIVE_LEVEL;

[[noreturn]] void bugCheck (const char* what)
{
    std::fprintf (stderr, "velkernel: bug check: %s\n", what);
    std::abort();
}

// A waiter sleeps on the object's own signal state (a futex word of the process), so setting an
// event wakes the threads that wait for that event and no others, and dispatcher objects need no
// construction beyond their header.
long futexCall (LONG* word, int operation, LONG value, const timespec* timeout)
{
    return ::syscall (SYS_futex, word, operation, value, timeout, nullptr, 0);
}

// A waiter counts itself in before it sleeps and the setter looks for waiters after it set the
// state (both sequentially consistent): either the setter sees the waiter, or the waiter's sleep
// sees the state set and does not begin.
void signalAndWake (DISPATCHER_HEADER& header, LONG* previousState = nullptr)
{
    const auto previous = std::atomic_ref<LONG> (header.SignalState).exchange (1);
    if (previousState != nullptr)
        *previousState = previous;
    if (previous == 0 && std::atomic_ref<LONG> (header.WaiterCount).load() > 0)
        futexCall (&header.SignalState, FUTEX_WAKE_PRIVATE, std::numeric_limits<int>::max(), nullptr);
}

constexpr LONG threadObjectType = 6;

struct ThreadObject
{
    DISPATCHER_HEADER header { threadObjectType, 0 };
    std::thread thread;
    std::atomic<KPRIORITY> priority { 8 };

    ~ThreadObject()
    {
        if (thread.joinable())
            thread.detach();
    }
};

thread_local ThreadObject* currentThreadObject = nullptr;
std::atomic<std::size_t> runningSystemThreads { 0 };

std::chrono::steady_clock::time_point bootTime()
{
    static const auto start = std::chrono::steady_clock::now();
    return start;
}
} // namespace

KIRQL KeGetCurrentIrql() { return currentIrql; }

void KeRaiseIrql (KIRQL NewIrql, PKIRQL OldIrql)
{
    if (NewIrql < currentIrql)
        bugCheck ("IRQL_NOT_GREATER_OR_EQUAL");
    *OldIrql = currentIrql;
    currentIrql = NewIrql;
}

void KeLowerIrql (KIRQL NewIrql)
{
    if (NewIrql > currentIrql)
        bugCheck ("IRQL_NOT_LESS_OR_EQUAL");
    currentIrql = NewIrql;
}

void VelCheckPagedCode (const char* routine)
{
    if (currentIrql <= APC_LEVEL)
        return;
    std::fprintf (stderr, "velkernel: bug check: PAGED_CODE in %s at IRQL %u\n", routine, (unsigned) currentIrql);
    std::abort();
}

//==============================================================================
void KeInitializeSpinLock (PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

void KeAcquireSpinLockAtDpcLevel (PKSPIN_LOCK SpinLock)
{
    std::atomic_ref<ULONG_PTR> word (*SpinLock);
    for (int spins = 0;; ++spins)
    {
        ULONG_PTR expected = 0;
        if (word.compare_exchange_weak (expected, 1, std::memory_order_acquire))
            return;
        // A holder may be a preempted user thread here, not a processor at raised IRQL: yield. A
        // real-time waiter (the bus) yields only to its own priority, so after a while it sleeps
        // briefly to let a holder that it preempted on this processor finish.
        if (spins > 1024)
            std::this_thread::sleep_for (std::chrono::microseconds (20));
        else if (spins > 64)
            std::this_thread::yield();
    }
}

void KeReleaseSpinLockFromDpcLevel (PKSPIN_LOCK SpinLock)
{
    std::atomic_ref<ULONG_PTR> (*SpinLock).store (0, std::memory_order_release);
}

void KeAcquireSpinLock (PKSPIN_LOCK SpinLock, PKIRQL OldIrql)
{
    KeRaiseIrql (DISPATCH_LEVEL, OldIrql);
    KeAcquireSpinLockAtDpcLevel (SpinLock);
}

void KeReleaseSpinLock (PKSPIN_LOCK SpinLock, KIRQL NewIrql)
{
    KeReleaseSpinLockFromDpcLevel (SpinLock);
    KeLowerIrql (NewIrql);
}

//==============================================================================
void KeInitializeEvent (PRKEVENT Event, EVENT_TYPE Type, BOOLEAN State)
{
    Event->Header.Type = Type;
    Event->Header.WaiterCount = 0;
    std::atomic_ref<LONG> (Event->Header.SignalState).store (State ? 1 : 0);
}

LONG KeSetEvent (PRKEVENT Event, KPRIORITY, BOOLEAN)
{
    if (vel::kernel::isUserEvent (Event->Header))
    {
        vel::kernel::signalUserEvent (Event);
        return 0;
    }

    LONG previous = 0;
    signalAndWake (Event->Header, &previous);
    return previous;
}

void KeClearEvent (PRKEVENT Event) { std::atomic_ref<LONG> (Event->Header.SignalState).store (0); }

LONG KeResetEvent (PRKEVENT Event) { return std::atomic_ref<LONG> (Event->Header.SignalState).exchange (0); }

LONG KeReadStateEvent (PRKEVENT Event) { return std::atomic_ref<LONG> (Event->Header.SignalState).load(); }

NTSTATUS KeWaitForSingleObject (PVOID Object, KWAIT_REASON, KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Timeout)
{
    auto* header = static_cast<DISPATCHER_HEADER*> (Object);
    const bool zeroTimeout = Timeout != nullptr && Timeout->QuadPart == 0;

    if (currentIrql >= DISPATCH_LEVEL && ! zeroTimeout)
        bugCheck ("wait with a timeout at DISPATCH_LEVEL or above");

    std::atomic_ref<LONG> state (header->SignalState);
    auto consume = [&] {
        if (header->Type == SynchronizationEvent)
        {
            LONG expected = 1;
            return state.compare_exchange_strong (expected, 0);
        }
        return state.load() != 0;
    };

    // Negative times are relative in 100 ns units; positive ones absolute system time, which
    // nothing here uses, so they are treated as relative from now.
    std::optional<std::chrono::steady_clock::time_point> deadline;
    if (Timeout != nullptr)
    {
        const auto hundreds = Timeout->QuadPart < 0 ? -Timeout->QuadPart : Timeout->QuadPart;
        deadline = std::chrono::steady_clock::now() + std::chrono::nanoseconds (hundreds * 100);
    }

    for (;;)
    {
        if (consume())
            return STATUS_SUCCESS;
        timespec remaining{};
        if (deadline)
        {
            const auto left = *deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero())
                return STATUS_TIMEOUT;
            const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds> (left).count();
            remaining.tv_sec = (time_t) (nanoseconds / 1000000000);
            remaining.tv_nsec = (long) (nanoseconds % 1000000000);
        }
        // Sleeps only while the state is still "not signalled", so a set between the check above
        // and this call is never missed.
        std::atomic_ref<LONG> waiters (header->WaiterCount);
        waiters.fetch_add (1);
        futexCall (&header->SignalState, FUTEX_WAIT_PRIVATE, 0, deadline ? &remaining : nullptr);
        waiters.fetch_sub (1);
    }
}

NTSTATUS KeDelayExecutionThread (KPROCESSOR_MODE, BOOLEAN, PLARGE_INTEGER Interval)
{
    if (currentIrql >= DISPATCH_LEVEL)
        bugCheck ("delay at DISPATCH_LEVEL");
    const auto hundreds = Interval->QuadPart < 0 ? -Interval->QuadPart : Interval->QuadPart;
    std::this_thread::sleep_for (std::chrono::nanoseconds (hundreds * 100));
    return STATUS_SUCCESS;
}

LARGE_INTEGER KeQueryPerformanceCounter (PLARGE_INTEGER PerformanceFrequency)
{
    constexpr LONGLONG frequency = 10'000'000;
    if (PerformanceFrequency != nullptr)
        PerformanceFrequency->QuadPart = frequency;

    LARGE_INTEGER now;
    const auto elapsed = std::chrono::steady_clock::now() - bootTime();
    // Start well away from zero, as a machine that has been up a while does.
    now.QuadPart = 0x1234567 + std::chrono::duration_cast<std::chrono::nanoseconds> (elapsed).count() / 100;
    return now;
}

void KeQuerySystemTime (PLARGE_INTEGER CurrentTime)
{
    // 100 ns units since 1601-01-01.
    constexpr LONGLONG epochDifference = 116444736000000000LL;
    const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
    CurrentTime->QuadPart = epochDifference + std::chrono::duration_cast<std::chrono::nanoseconds> (sinceUnixEpoch).count() / 100;
}

//==============================================================================
NTSTATUS PsCreateSystemThread (PHANDLE ThreadHandle, ULONG, POBJECT_ATTRIBUTES, HANDLE, PVOID, PKSTART_ROUTINE StartRoutine,
                               PVOID StartContext)
{
    if (ThreadHandle == nullptr || StartRoutine == nullptr)
        return STATUS_INVALID_PARAMETER;

    auto* object = vel::kernel::createObject<ThreadObject> (*PsThreadType);
    ObReferenceObject (object); // the running thread's own reference
    ++runningSystemThreads;

    object->thread = std::thread ([object, StartRoutine, StartContext] {
        pthread_setname_np (pthread_self(), "system-thread");
        currentThreadObject = object;
        try
        {
            StartRoutine (StartContext);
        }
        catch (const KernelException&)
        {
            // PsTerminateSystemThread unwinds to here.
        }
        --runningSystemThreads; // before the object is signalled, so a waiter sees it gone

        signalAndWake (object->header);
        ObDereferenceObject (object);
    });

    *ThreadHandle = vel::kernel::insertHandle (object);
    ObDereferenceObject (object); // the handle and the running thread keep it
    return STATUS_SUCCESS;
}

NTSTATUS PsTerminateSystemThread (NTSTATUS ExitStatus) { throw KernelException { ExitStatus }; }

std::size_t vel::kernel::liveSystemThreads() { return runningSystemThreads.load(); }

PKTHREAD KeGetCurrentThread() { return reinterpret_cast<PKTHREAD> (currentThreadObject); }

KPRIORITY KeSetPriorityThread (PKTHREAD Thread, KPRIORITY Priority)
{
    // Real-time scheduling needs privileges a developer machine rarely grants; the value is kept so
    // the driver's choice is visible, and the host applies it where the system permits.
    auto* object = reinterpret_cast<ThreadObject*> (Thread);
    return object != nullptr ? object->priority.exchange (Priority) : 0;
}
