// The processor the audio path's real-time threads keep to.
//
// On Windows a request runs in its caller's thread: an audio application's period (the bus's
// completion, the application woken by it, its reads and writes served by the driver) never leaves
// the processor it started on. Here the same period passes between the bus thread, the
// application's thread and the host thread that serves its requests, three hand-offs a period; when
// each lands on whichever processor the scheduler picks, most of them wake the other processor out
// of its idle state, which on a virtual machine costs more than the work itself. Kept on one
// processor, the hand-offs follow each other there as the synchronous calls they stand for.
//
// Only threads that run at real-time priority keep to it: they preempt the machine's ordinary work
// there, which moves to the other processors. (They cannot preempt it inside the kernel, where this
// kernel finishes a system call first; bound, they also cannot escape to another processor then.)
#pragma once

#include <pthread.h>

namespace vel::platform
{

// The processor, by index: the last one the process could run on when it was loaded (the first
// takes most of the machine's interrupts). -1 when the process may run on one processor only, or
// the system does not say: there is nothing to keep to then.
int audioProcessor();

// Keeps `thread` on the audio processor (true) or lets it run on every processor the process could
// when it was loaded again (false). False when the system refused, or there is no audio processor.
bool keepToAudioProcessor (pthread_t thread, bool keep);

// Makes `thread` a real-time (SCHED_FIFO) thread at `priority` (at most what the system allows)
// kept to the audio processor. False, and the thread left as it was, when the system refuses
// real-time scheduling.
bool runAsAudioThread (pthread_t thread, int priority);

} // namespace vel::platform
