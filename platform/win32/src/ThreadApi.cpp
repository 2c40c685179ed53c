// Threads, priorities, waits on several objects, MMCSS tasks and message boxes.
#include "../../common/TextConversion.h"
#include "ThreadObject.h"
#include "Win32Error.h"
#include "avrt.h"
#include "velplatform.h"

#include <AudioProcessor.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>
#include <vector>

using namespace vel::win32;

namespace
{
// These are the values Windows uses for the pseudo handles of the current process and thread. They
// are not entered in the object table, so each function that accepts them compares against them
// before looking up a handle.
const HANDLE currentProcessPseudoHandle = reinterpret_cast<HANDLE> ((LONG_PTR) -1);
const HANDLE currentThreadPseudoHandle = reinterpret_cast<HANDLE> ((LONG_PTR) -2);

// This is the priority set through the current-thread pseudo handle, kept per thread. A
// ThreadObject keeps its own priority field, which only its handle reads and writes.
thread_local int currentThreadPriority = THREAD_PRIORITY_NORMAL;
std::atomic<DWORD> processPriorityClass{NORMAL_PRIORITY_CLASS};
std::atomic<VelMessageBoxHandler> messageBoxHandler{nullptr};

// An MMCSS task membership of one thread: leaving it puts the thread back where it was.
class MmcssTask : public KernelObject
{
public:
    // The thread is captured at construction, so the task belongs to the thread that calls
    // AvSetMmThreadCharacteristicsW. The policy that thread had is saved right after.
    pthread_t thread = ::pthread_self();
    int previousPolicy = SCHED_OTHER;
    sched_param previousParameter{};
};
} // namespace

HANDLE CreateThread (LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE lpStartAddress, LPVOID lpParameter, DWORD,
                     LPDWORD lpThreadId)
{
    if (lpStartAddress == nullptr)
        return fail (ERROR_INVALID_PARAMETER, (HANDLE) nullptr);
    auto thread = ThreadObject::start (lpStartAddress, lpParameter);
    if (thread == nullptr)
        return fail (ERROR_NOT_ENOUGH_MEMORY, (HANDLE) nullptr);
    // start waits until the new thread has stored its id, so the id written here is already the
    // thread's own and never 0.
    if (lpThreadId != nullptr)
        *lpThreadId = thread->id();
    return insertObject (std::move (thread));
}

HANDLE GetCurrentThread()
{
    return currentThreadPseudoHandle;
}

HANDLE GetCurrentProcess()
{
    return currentProcessPseudoHandle;
}

DWORD GetCurrentThreadId()
{
    return currentThreadId();
}

BOOL SetThreadPriority (HANDLE hThread, int nPriority)
{
    // The range -15 to 15 covers the Windows levels from IDLE to TIME_CRITICAL.
    // applyThreadPriority gives 15 real-time scheduling and every lower level the normal policy.
    if (nPriority < -15 || nPriority > 15)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    if (hThread == currentThreadPseudoHandle)
    {
        currentThreadPriority = nPriority;
        applyThreadPriority (::pthread_self(), nPriority);
        return TRUE;
    }
    auto thread = findObjectAs<ThreadObject> (hThread);
    if (thread == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    thread->priority = nPriority;
    // Only a thread still running has the priority applied. A finished one just keeps the stored
    // value for GetThreadPriority.
    if (thread->exitCode() == STILL_ACTIVE)
        applyThreadPriority (thread->nativeThread(), nPriority);
    return TRUE;
}

int GetThreadPriority (HANDLE hThread)
{
    if (hThread == currentThreadPseudoHandle)
        return currentThreadPriority;
    auto thread = findObjectAs<ThreadObject> (hThread);
    // 0x7FFFFFFF lies outside the -15..15 range a priority can have, so callers can tell the
    // failure apart.
    if (thread == nullptr)
        return fail (ERROR_INVALID_HANDLE, 0x7FFFFFFF);
    return thread->priority;
}

BOOL GetExitCodeThread (HANDLE hThread, LPDWORD lpExitCode)
{
    // The exit code reads STILL_ACTIVE until the routine returns, then its return value.
    auto thread = findObjectAs<ThreadObject> (hThread);
    if (thread == nullptr || lpExitCode == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    *lpExitCode = thread->exitCode();
    return TRUE;
}

namespace
{
// A priority class is the niceness of every thread of the process (threads started later inherit it
// from the thread that starts them). Real-time scheduling stays with the threads that ask for it.
int nicenessOfClass (DWORD priorityClass)
{
    switch (priorityClass)
    {
        case HIGH_PRIORITY_CLASS:
            return -10;
        case REALTIME_PRIORITY_CLASS:
            return -15;
        default:
            return 0;
    }
}

// Lowering the niceness needs the right to (root, CAP_SYS_NICE or a high enough RLIMIT_NICE).
// Without it the threads keep theirs, as Windows quietly grants less than the real-time class to a
// process that may not have it: the class is still remembered and the call succeeds.
void applyNicenessToAllThreads (int niceness)
{
    // Each entry of /proc/self/task is one thread id of this process. Without the directory
    // nothing changes, yet SetPriorityClass still succeeds.
    DIR* tasks = ::opendir ("/proc/self/task");
    if (tasks == nullptr)
        return;
    while (const dirent* entry = ::readdir (tasks))
    {
        // The . and .. entries parse as 0 and are skipped. On Linux, setpriority with PRIO_PROCESS
        // and a thread id changes only that thread.
        const int thread = std::atoi (entry->d_name);
        if (thread > 0)
            ::setpriority (PRIO_PROCESS, (id_t) thread, niceness);
    }
    ::closedir (tasks);
}
} // namespace

BOOL SetPriorityClass (HANDLE hProcess, DWORD dwPriorityClass)
{
    if (hProcess != currentProcessPseudoHandle)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (dwPriorityClass != NORMAL_PRIORITY_CLASS && dwPriorityClass != HIGH_PRIORITY_CLASS &&
        dwPriorityClass != REALTIME_PRIORITY_CLASS)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    // The class is stored before the niceness is applied and is kept even when the system refuses
    // the change.
    processPriorityClass = dwPriorityClass;
    applyNicenessToAllThreads (nicenessOfClass (dwPriorityClass));
    return TRUE;
}

DWORD GetPriorityClass (HANDLE hProcess)
{
    if (hProcess != currentProcessPseudoHandle)
        return fail (ERROR_INVALID_HANDLE, 0u);
    return processPriorityClass;
}

BOOL GetProcessHandleCount (HANDLE hProcess, LPDWORD pdwHandleCount)
{
    if (hProcess != currentProcessPseudoHandle)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (pdwHandleCount == nullptr)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    *pdwHandleCount = (DWORD) objectCount();
    return TRUE;
}

DWORD WaitForMultipleObjects (DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds)
{
    if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr)
        return fail (ERROR_INVALID_PARAMETER, WAIT_FAILED);

    // The shared pointers keep every object alive for the whole wait, even if its handle is closed
    // meanwhile. Any object without a poll descriptor fails the whole call.
    std::vector<std::shared_ptr<KernelObject>> objects;
    std::vector<pollfd> descriptors;
    for (DWORD i = 0; i < nCount; ++i)
    {
        auto object = findObject (lpHandles[i]);
        if (object == nullptr || object->pollDescriptor() < 0)
            return fail (ERROR_INVALID_HANDLE, WAIT_FAILED);
        descriptors.push_back ({object->pollDescriptor(), POLLIN, 0});
        objects.push_back (std::move (object));
    }

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::milliseconds (dwMilliseconds);
    // This gives the milliseconds passed to poll: -1 for INFINITE, otherwise the rest of the
    // deadline rounded up. So 0.2 ms left gives 1 rather than an early 0, and the value is clamped
    // to 0 once the deadline has passed.
    auto timeLeft = [&]
    {
        if (dwMilliseconds == INFINITE)
            return -1;
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - Clock::now()).count();
        return (int) std::clamp<long long> (left, 0, 0x7fffffff);
    };

    if (bWaitAll)
    {
        // Each in turn: good enough for the handful of threads and events the system waits on together.
        for (auto& object : objects)
        {
            // Each object gets only what is left of the shared deadline. The first result that is
            // not WAIT_OBJECT_0, such as WAIT_TIMEOUT, is returned at once.
            const DWORD result = object->wait (dwMilliseconds == INFINITE ? INFINITE : (DWORD) timeLeft());
            if (result != WAIT_OBJECT_0)
                return result;
        }
        return WAIT_OBJECT_0;
    }

    for (;;)
    {
        // The flags are cleared each round so that a poll interrupted by EINTR leaves no stale
        // readiness to act on.
        for (auto& d : descriptors)
            d.revents = 0;
        const int timeout = timeLeft();
        const int ready = ::poll (descriptors.data(), descriptors.size(), timeout);
        if (ready < 0 && errno != EINTR)
            return fail (ERROR_INVALID_HANDLE, WAIT_FAILED);
        // The lowest signalled index wins, and only it is consumed (an auto-reset event).
        for (DWORD i = 0; i < nCount; ++i)
            if (descriptors[i].revents != 0 && objects[i]->wait (0) == WAIT_OBJECT_0)
                return WAIT_OBJECT_0 + i;
        // A descriptor whose wait (0) is taken first by another waiter does not end the call; with
        // time left the loop polls again. WAIT_TIMEOUT comes only from a zero-timeout poll that
        // found nothing, so dwMilliseconds 0 polls once.
        if (ready == 0 && timeout == 0)
            return WAIT_TIMEOUT;
    }
}

// The task name is checked only for being non-empty. The calling thread's scheduling is saved
// first, then raised as TIME_CRITICAL would be.
HANDLE AvSetMmThreadCharacteristicsW (LPCWSTR TaskName, LPDWORD TaskIndex)
{
    if (TaskName == nullptr || *TaskName == 0 || TaskIndex == nullptr)
        return fail (ERROR_INVALID_PARAMETER, (HANDLE) nullptr);

    auto task = std::make_shared<MmcssTask>();
    ::pthread_getschedparam (task->thread, &task->previousPolicy, &task->previousParameter);
    applyThreadPriority (task->thread, THREAD_PRIORITY_TIME_CRITICAL);
    // A nonzero TaskIndex from the caller is left as it is; 0 becomes 1.
    if (*TaskIndex == 0)
        *TaskIndex = 1;
    return insertObject (std::move (task));
}

// This checks the handle and the range but changes nothing. The thread keeps what
// AvSetMmThreadCharacteristicsW gave it.
BOOL AvSetMmThreadPriority (HANDLE AvrtHandle, AVRT_PRIORITY Priority)
{
    if (findObjectAs<MmcssTask> (AvrtHandle) == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    if (Priority < AVRT_PRIORITY_VERYLOW || Priority > AVRT_PRIORITY_CRITICAL)
        return fail (ERROR_INVALID_PARAMETER, FALSE);
    return TRUE;
}

BOOL AvRevertMmThreadCharacteristics (HANDLE AvrtHandle)
{
    auto task = std::dynamic_pointer_cast<MmcssTask> (findObject (AvrtHandle));
    if (task == nullptr)
        return fail (ERROR_INVALID_HANDLE, FALSE);
    // The handle goes first, so a second revert fails. The local shared pointer keeps the saved
    // state readable for the restore below.
    removeObject (AvrtHandle);
    // Processor pinning is updated only when the old policy was restored. A previous FIFO or RR
    // policy keeps the thread on the audio processor.
    if (::pthread_setschedparam (task->thread, task->previousPolicy, &task->previousParameter) == 0)
        vel::platform::keepToAudioProcessor (task->thread,
                                             task->previousPolicy == SCHED_FIFO || task->previousPolicy == SCHED_RR);
    return TRUE;
}

// The handler is atomic, so it may be installed or cleared from any thread while message boxes are
// shown.
void VelSetMessageBoxHandler (VelMessageBoxHandler handler)
{
    messageBoxHandler = handler;
}

// A handler, when set, decides the result. Otherwise the message goes to stderr as [caption] text
// and IDOK is returned whatever buttons uType asks for, so nothing blocks.
int MessageBoxW (HWND, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType)
{
    if (auto handler = messageBoxHandler.load())
        return handler (lpText, lpCaption, uType);
    const auto caption = vel::platform::toUtf8 (lpCaption != nullptr ? lpCaption : L"");
    const auto text = vel::platform::toUtf8 (lpText != nullptr ? lpText : L"");
    std::fprintf (stderr, "[%s] %s\n", caption.c_str(), text.c_str());
    return IDOK;
}
