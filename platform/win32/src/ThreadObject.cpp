#include "ThreadObject.h"

#include <AudioProcessor.h>
#include <RealTimePriorities.h>

#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vel::win32
{

DWORD currentThreadId()
{
    return (DWORD)::syscall (SYS_gettid);
}

std::shared_ptr<ThreadObject> ThreadObject::start (LPTHREAD_START_ROUTINE routine, LPVOID parameter)
{
    auto object = std::make_shared<ThreadObject>();
    if (!object->finished.isValid())
        return nullptr;

    // The new thread tells us who it is before CreateThread returns, so its handle can be used at once.
    // The id lives in the object, which both threads hold, so neither outlives what it touches.
    try
    {
        std::thread t (
            [object, routine, parameter]
            {
                object->threadId.store (currentThreadId());
                object->threadId.notify_one();
                const DWORD code = routine (parameter);
                object->exit.store (code);
                object->finished.set();
            });
        object->thread = t.native_handle();
        t.detach();
    }
    catch (const std::system_error&)
    {
        return nullptr;
    }
    object->threadId.wait (0);
    return object;
}

bool applyThreadPriority (pthread_t thread, int priority)
{
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL)
        return platform::runAsAudioThread (thread, platform::timeCriticalPriority);
    sched_param parameter{};
    if (::pthread_setschedparam (thread, SCHED_OTHER, &parameter) != 0)
        return false;
    platform::keepToAudioProcessor (thread, false);
    return true;
}

} // namespace vel::win32
