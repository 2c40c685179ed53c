#include "AudioProcessor.h"

#include <sched.h>
#include <unistd.h>

namespace vel::platform
{
namespace
{
// Where the process may run, as its main thread could when the program was loaded: later the main
// thread may have become time-critical and been bound itself. Empty when the system does not say.
const cpu_set_t& processProcessors()
{
    static const cpu_set_t set = []
    {
        cpu_set_t s;
        CPU_ZERO (&s);
        if (::sched_getaffinity (::getpid(), sizeof (s), &s) != 0)
            CPU_ZERO (&s);
        return s;
    }();
    return set;
}

[[maybe_unused]] const bool readWhenLoaded = (processProcessors(), true);
} // namespace

int audioProcessor()
{
    const auto& set = processProcessors();
    if (CPU_COUNT (&set) < 2)
        return -1;
    for (int processor = CPU_SETSIZE - 1; processor >= 0; --processor)
        if (CPU_ISSET (processor, &set))
            return processor;
    return -1;
}

bool keepToAudioProcessor (pthread_t thread, bool keep)
{
    const int processor = audioProcessor();
    if (processor < 0)
        return false;
    cpu_set_t set = processProcessors();
    if (keep)
    {
        CPU_ZERO (&set);
        CPU_SET (processor, &set);
    }
    return ::pthread_setaffinity_np (thread, sizeof (set), &set) == 0;
}

bool runAsAudioThread (pthread_t thread, int priority)
{
    sched_param parameter{};
    parameter.sched_priority = priority < ::sched_get_priority_max (SCHED_FIFO) ? priority
                                                                               : ::sched_get_priority_max (SCHED_FIFO);
    if (::pthread_setschedparam (thread, SCHED_FIFO, &parameter) != 0)
        return false;
    keepToAudioProcessor (thread, true);
    return true;
}

} // namespace vel::platform
