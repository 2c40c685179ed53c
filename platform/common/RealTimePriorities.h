// The real-time (SCHED_FIFO) priorities the stand-in gives its threads where the system allows
// real-time scheduling, in one place so that their order holds: an application's time-critical
// thread, a request served for it at no more than that, and the bus above both, as a completion
// (a DPC) runs ahead of every thread on Windows. Well below the kernel's own threads.
#pragma once

namespace vel::platform
{
inline constexpr int timeCriticalPriority = 70;
inline constexpr int busPriority = 75;
} // namespace vel::platform
