// A thread handle: the thread runs detached and keeps its object alive until it returns; the
// handle is signalled from then on, as a Windows thread object is.
#pragma once

#include "EventObject.h"

#include <atomic>
#include <memory>
#include <pthread.h>

namespace vel::win32
{

class ThreadObject : public KernelObject
{
public:
    // Starts routine (parameter) on a new thread; nullptr when no thread could be created.
    static std::shared_ptr<ThreadObject> start (LPTHREAD_START_ROUTINE routine, LPVOID parameter);

    DWORD wait (DWORD milliseconds) override { return finished.wait (milliseconds); }
    int pollDescriptor() const override { return finished.pollDescriptor(); }

    pthread_t nativeThread() const { return thread; }
    DWORD id() const { return threadId; }
    DWORD exitCode() const { return exit.load(); }
    std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

    ThreadObject() = default;

private:
    EventObject finished{true, false};
    pthread_t thread{};
    std::atomic<DWORD> threadId{0};
    std::atomic<DWORD> exit{STILL_ACTIVE};
};

// Applies a Windows thread priority to a thread: TIME_CRITICAL asks for SCHED_FIFO on the audio
// processor, anything else for the normal policy on any processor. False only when the system
// refused; callers ignore that quietly.
bool applyThreadPriority (pthread_t thread, int priority);

DWORD currentThreadId();

} // namespace vel::win32
