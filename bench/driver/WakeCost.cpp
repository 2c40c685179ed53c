// What this machine charges for the steps an audio-link period is made of, each measured alone in
// one run: a system call; a request and its reply between two threads of one process and between
// two processes (through futex words in shared memory, and as the handle path passes them: the
// request over a Unix socket, the reply through a futex word); a thread that a 5-ms timer wakes to
// do nothing, as the bus's thread wakes once a transfer; and one 46080-byte record, the size the
// link's requests and replies travel in, copied in a tight loop and after the processor slept for
// 5 ms, and only read through after such a sleep (what any copy that must know every byte pays at
// the least). On bare metal most of these take well under a microsecond; under a hypervisor a
// wake-up or a switch between processes can cost tens of microseconds, and a period of the link,
// light in its own work, is bound by them. streaming_cpu's floor shows what they add up to when
// they run a period apart; this shows what each one costs.
//
// CPU time for the calls, hand-offs and wake-ups; wall time for the copies, which nothing else
// interrupts. The threads keep to the audio processor at the link's real-time priorities where
// the system allows it. Each measure is taken in several rounds, taking turns, and printed as its
// median and range: the hypervisor's share changes from one minute to the next.
//
//   wake_cost [--rounds R]
#include "HandOffFloor.h"

#include <AudioProcessor.h>
#include <RealTimePriorities.h>
#include <RequestSlots.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
using namespace handofffloor;
using Clock = std::chrono::steady_clock;

double cpuMicroseconds (clockid_t clock)
{
    timespec t{};
    ::clock_gettime (clock, &t);
    return (double) t.tv_sec * 1e6 + (double) t.tv_nsec / 1e3;
}

double microseconds (const timeval& t)
{
    return (double) t.tv_sec * 1e6 + (double) t.tv_usec;
}

void keepToAudioProcessorAt (int priority)
{
    if (!vel::platform::runAsAudioThread (::pthread_self(), priority))
        vel::platform::keepToAudioProcessor (::pthread_self(), true);
}

//==============================================================================
// Hand-offs, through the same words and calls as streaming_cpu's floor (HandOffFloor.h).

constexpr std::uint32_t roundTrips = 10000;

// Two threads of this process: CPU per request and reply.
double betweenThreads()
{
    Shared words;
    std::thread server (
        [&]
        {
            keepToAudioProcessorAt (vel::platform::timeCriticalPriority);
            for (std::uint32_t n = 1; n <= roundTrips; ++n)
            {
                waitForValue (words.request, n);
                answer (words, n);
            }
        });
    const double before = cpuMicroseconds (CLOCK_PROCESS_CPUTIME_ID);
    for (std::uint32_t n = 1; n <= roundTrips; ++n)
        ask (words, n);
    server.join();
    return (cpuMicroseconds (CLOCK_PROCESS_CPUTIME_ID) - before) / roundTrips;
}

// A forked server process: CPU of both per request and reply. With `overSocket` the request goes
// as a 4-byte message over a Unix socket, the way a client hands a request to the host.
double betweenProcesses (bool overSocket)
{
    void* memory = ::mmap (nullptr, sizeof (Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return -1;
    int pair[2] = {-1, -1};
    if (::socketpair (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    {
        ::munmap (memory, sizeof (Shared));
        return -1;
    }
    auto* words = new (memory) Shared();

    const pid_t server = ::fork();
    if (server == 0)
    {
        keepToAudioProcessorAt (vel::platform::timeCriticalPriority);
        for (std::uint32_t n = 1; n <= roundTrips; ++n)
        {
            if (overSocket)
            {
                std::uint32_t number = 0;
                if (::recv (pair[1], &number, sizeof (number), MSG_WAITALL) != (ssize_t) sizeof (number))
                    ::_exit (1);
            }
            else
                waitForValue (words->request, n);
            answer (*words, n);
        }
        ::_exit (0);
    }

    const double before = cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID);
    for (std::uint32_t n = 1; n <= roundTrips && server > 0; ++n)
    {
        if (overSocket)
        {
            if (::send (pair[0], &n, sizeof (n), 0) != (ssize_t) sizeof (n))
                break;
            waitForValue (words->reply, n);
        }
        else
            ask (*words, n);
    }
    const double ours = cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID) - before;
    rusage serverUsage{};
    int status = 0;
    const bool finished = server > 0 && ::wait4 (server, &status, 0, &serverUsage) == server && WIFEXITED (status) &&
                          WEXITSTATUS (status) == 0;
    ::close (pair[0]);
    ::close (pair[1]);
    ::munmap (memory, sizeof (Shared));
    if (!finished)
        return -1;
    return (ours + microseconds (serverUsage.ru_utime) + microseconds (serverUsage.ru_stime)) / roundTrips;
}

//==============================================================================
// Wake-ups and copies

constexpr int periods = 400; // 2 s of 5-ms periods
constexpr long periodNanoseconds = 5'000'000;

// A thread at the bus's priority that a 5-ms timer wakes to do nothing: CPU per wake-up.
double timerWake()
{
    double perWake = 0;
    std::thread sleeper (
        [&]
        {
            keepToAudioProcessorAt (vel::platform::busPriority);
            timespec next{};
            ::clock_gettime (CLOCK_MONOTONIC, &next);
            const double before = cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID);
            for (int i = 0; i < periods; ++i)
                sleepUntil (next, periodNanoseconds);
            perWake = (cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID) - before) / periods;
        });
    sleeper.join();
    return perWake;
}

constexpr std::size_t recordBytes = 46080;

// Median wall time of one copy (or, with `readOnly`, one pass that only reads the record, as
// finding out what a record holds must). Wall time: nothing else runs on the processor meanwhile.
double passOverRecord (bool afterSleep, bool readOnly)
{
    std::vector<std::uint64_t> from (recordBytes / 8, 1), to (recordBytes / 8, 2);
    const int passes = afterSleep ? periods : 20000;
    timespec next{};
    ::clock_gettime (CLOCK_MONOTONIC, &next);
    std::vector<double> each;
    each.reserve ((std::size_t) passes);
    for (int i = 0; i < passes; ++i)
    {
        if (afterSleep)
            sleepUntil (next, periodNanoseconds);
        // No byte of the record is ever 0xFF: the read-only pass looks for one through all of it.
        from[(std::size_t) i % from.size()] = (std::uint64_t) (i % 200);
        const void* found = nullptr;
        const auto start = Clock::now();
        if (readOnly)
            found = std::memchr (from.data(), 0xFF, recordBytes);
        else
            std::memcpy (to.data(), from.data(), recordBytes);
        each.push_back (std::chrono::duration<double, std::micro> (Clock::now() - start).count());
        if (readOnly ? found != nullptr : to[(std::size_t) i % to.size()] != (std::uint64_t) (i % 200))
            return -1;
    }
    std::sort (each.begin(), each.end());
    return each[each.size() / 2];
}

struct Measure
{
    const char* what;
    std::function<double()> run;
    std::vector<double> values;
};

} // namespace

int main (int argc, char** argv)
{
    int rounds = 5;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp (argv[i], "--rounds") == 0)
            rounds = std::max (1, std::atoi (argv[i + 1]));

    // The requester and the copies run where the link's client does; a forked server inherits it.
    keepToAudioProcessorAt (vel::platform::timeCriticalPriority);

    std::vector<Measure> measures = {
        {"a system call (getppid)",
         []
         {
             const double before = cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID);
             constexpr int calls = 100000;
             for (int i = 0; i < calls; ++i)
                 ::syscall (SYS_getppid);
             return (cpuMicroseconds (CLOCK_THREAD_CPUTIME_ID) - before) / calls;
         },
         {}},
        {"a request and its reply between two threads of one process (futex words)", betweenThreads, {}},
        {"a request and its reply between two processes (futex words)", [] { return betweenProcesses (false); }, {}},
        {"the same, the request over a Unix socket (the handle path's way)", [] { return betweenProcesses (true); }, {}},
        {"a thread woken by a 5-ms timer to do nothing, per wake-up", timerWake, {}},
        {"a 46080-byte record copied, in a tight loop", [] { return passOverRecord (false, false); }, {}},
        {"a 46080-byte record copied, after 5 ms asleep", [] { return passOverRecord (true, false); }, {}},
        {"a 46080-byte record only read through, after 5 ms asleep", [] { return passOverRecord (true, true); }, {}},
    };

    for (int round = 0; round < rounds; ++round)
        for (auto& m : measures)
            m.values.push_back (m.run());

    std::printf ("(audio processor %d; %d round(s), taking turns; microseconds: CPU time, wall time for the "
                 "copies)\n\n",
                 vel::platform::audioProcessor(), rounds);
    std::printf ("| step | median | lowest | highest |\n|---|---|---|---|\n");
    bool failed = false;
    for (auto& m : measures)
    {
        std::sort (m.values.begin(), m.values.end());
        failed = failed || m.values.front() < 0;
        std::printf ("| %s | %.2f | %.2f | %.2f |\n", m.what, m.values[m.values.size() / 2], m.values.front(),
                     m.values.back());
    }
    if (failed)
        std::fprintf (stderr, "wake_cost: a measure failed (a negative value above)\n");
    return failed ? 1 : 0;
}
