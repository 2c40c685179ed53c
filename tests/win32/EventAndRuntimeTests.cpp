// Events and the small runtime functions: what callers written for Windows rely on.
#include "windows.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace
{

TEST (Events, ResetModesAndInitialState)
{
    // Each row holds an event's reset mode, its initial state and the results of two zero-timeout
    // waits made right after creation. For example, an auto-reset event created signalled
    // satisfies the first wait, which clears it, so the second wait times out.
    struct Case
    {
        BOOL manual;
        BOOL initial;
        DWORD first;  // wait (0) right after creation
        DWORD second; // and once more
    };
    const Case cases[] = {
        {TRUE, TRUE, WAIT_OBJECT_0, WAIT_OBJECT_0},
        {FALSE, TRUE, WAIT_OBJECT_0, WAIT_TIMEOUT},
        {TRUE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
        {FALSE, FALSE, WAIT_TIMEOUT, WAIT_TIMEOUT},
    };
    for (const auto& c : cases)
    {
        // Labels each failure with the row's two flags, so it names which of the four events
        // broke.
        SCOPED_TRACE (testing::Message() << "manual " << c.manual << " initial " << c.initial);
        HANDLE e = CreateEventW (nullptr, c.manual, c.initial, nullptr);
        ASSERT_NE (e, nullptr);
        EXPECT_EQ (WaitForSingleObject (e, 0), c.first);
        EXPECT_EQ (WaitForSingleObject (e, 0), c.second);

        // Setting twice is no different from setting once.
        EXPECT_TRUE (SetEvent (e));
        EXPECT_TRUE (SetEvent (e));
        // After the sets, the first wait always succeeds. An auto-reset event is consumed by that
        // wait, so its second wait times out, while a manual-reset event stays signalled.
        EXPECT_EQ (WaitForSingleObject (e, 0), WAIT_OBJECT_0);
        EXPECT_EQ (WaitForSingleObject (e, 0), c.manual ? WAIT_OBJECT_0 : WAIT_TIMEOUT);

        // ResetEvent must clear even a manual-reset event that the two waits left signalled, so
        // every row times out here.
        EXPECT_TRUE (ResetEvent (e));
        EXPECT_EQ (WaitForSingleObject (e, 0), WAIT_TIMEOUT);
        EXPECT_TRUE (CloseHandle (e));
        // A wait on the closed handle must fail with WAIT_FAILED. GetLastError is read straight
        // after, so it reports what that failed wait left.
        EXPECT_EQ (WaitForSingleObject (e, 0), WAIT_FAILED);
        EXPECT_EQ (GetLastError(), ERROR_INVALID_HANDLE);
        EXPECT_FALSE (SetEvent (e));
    }
}

TEST (Events, AutoResetReleasesOneWaiterPerSet)
{
    // Auto-reset and initially clear, so both waiters block until the first SetEvent.
    HANDLE e = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 2; ++i)
        waiters.emplace_back (
            [&]
            {
                if (WaitForSingleObject (e, 2000) == WAIT_OBJECT_0)
                    ++woken;
            });

    // The 50 ms sleep lets both threads reach their waits before the first set, so the set has two
    // waiters to choose from and must release just one.
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    SetEvent (e);
    std::this_thread::sleep_for (std::chrono::milliseconds (100));
    // After 100 ms exactly one waiter should have returned; two would mean the set woke every
    // waiter, as a manual-reset event would.
    EXPECT_EQ (woken, 1);
    // The second set releases the remaining waiter well inside its 2000 ms timeout, so the joins
    // return and the count reaches 2.
    SetEvent (e);
    for (auto& w : waiters)
        w.join();
    EXPECT_EQ (woken, 2);
    CloseHandle (e);
}

TEST (Events, TimedWaitTimesOutAfterItsTime)
{
    HANDLE e = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    // timeGetTime counts milliseconds in a DWORD, so the unsigned difference below stays right
    // even across a wraparound.
    const DWORD start = timeGetTime();
    EXPECT_EQ (WaitForSingleObject (e, 60), WAIT_TIMEOUT);
    // Accepting 55 ms rather than 60 leaves room for a coarse clock while still catching a wait
    // that returns far too early.
    EXPECT_GE (timeGetTime() - start, 55u);

    // The manual-reset event is still clear, so the infinite wait below can end only through this
    // thread's SetEvent after 30 ms.
    std::thread setter (
        [&]
        {
            Sleep (30);
            SetEvent (e);
        });
    EXPECT_EQ (WaitForSingleObject (e, INFINITE), WAIT_OBJECT_0);
    setter.join();
    CloseHandle (e);
}

TEST (Runtime, CompareStringOrdersAndIgnoresCaseOnRequest)
{
    // A length of -1 means the string runs to its terminator; other lengths limit the characters
    // compared. In the fifth row, "abc" is compared with "ABC" ignoring case, so the differing
    // fourth characters never count and the result is equal.
    struct Case
    {
        const wchar_t* a;
        int lengthA;
        const wchar_t* b;
        int lengthB;
        DWORD flags;
        int expected;
    };
    const Case cases[] = {
        {L"veltaro-qtn42-service", -1, L"VelTaro-QTN42-Service", -1, NORM_IGNORECASE, CSTR_EQUAL},
        {L"veltaro-qtn42-service", -1, L"VelTaro-QTN42-Service", -1, 0, CSTR_GREATER_THAN},
        {L"usbaudio", -1, L"veltaro-qtn42-service", -1, NORM_IGNORECASE, CSTR_LESS_THAN},
        {L"abc", -1, L"abcd", -1, 0, CSTR_LESS_THAN},
        {L"abcX", 3, L"ABCy", 3, NORM_IGNORECASE, CSTR_EQUAL},
        {L"", -1, L"", 0, 0, CSTR_EQUAL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "case " << (&c - cases));
        EXPECT_EQ (CompareStringW (1033, c.flags, c.a, c.lengthA, c.b, c.lengthB), c.expected);
    }
    // A null string must make the call return 0 and set ERROR_INVALID_PARAMETER.
    EXPECT_EQ (CompareStringW (1033, 0, nullptr, -1, L"x", -1), 0);
    EXPECT_EQ (GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST (Runtime, LocalAllocZeroFillsAndLastErrorIsPerThread)
{
    // LPTR asks for a zero-filled block, which the memcmp checks against 4096 zero bytes.
    auto* block = static_cast<unsigned char*> (LocalAlloc (LPTR, 4096));
    ASSERT_NE (block, nullptr);
    const unsigned char zeros[4096]{};
    EXPECT_EQ (std::memcmp (block, zeros, sizeof (zeros)), 0);
    EXPECT_EQ (LocalFree (block), nullptr);

    // The join makes sure the other thread's SetLastError has run before this thread reads its own
    // value, which must be unchanged.
    SetLastError (ERROR_NOT_FOUND);
    std::thread other ([] { SetLastError (ERROR_TIMEOUT); });
    other.join();
    EXPECT_EQ (GetLastError(), ERROR_NOT_FOUND);
}

} // namespace

// The priority class reaches every thread of the process, those already running included, where
// the system lets the process lower its niceness; elsewhere the threads keep theirs and the call
// still succeeds. NORMAL brings them back.
TEST (Runtime, PriorityClassSetsTheNicenessOfEveryThread)
{
    // The worker publishes its kernel thread id and then idles until done, so it is already
    // running before the priority class changes.
    std::atomic<pid_t> workerId{0};
    std::atomic<bool> done{false};
    std::thread worker (
        [&]
        {
            workerId = (pid_t)::syscall (SYS_gettid);
            while (!done)
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        });
    // Spin until the id is published; until then the worker's id reads as 0.
    while (workerId == 0)
        std::this_thread::yield();

    const auto self = (id_t)::syscall (SYS_gettid);
    // getpriority with PRIO_PROCESS and a gettid value reads that one thread's niceness, which
    // lets the test check each thread separately.
    const int before = ::getpriority (PRIO_PROCESS, self);
    // Whether this process may lower niceness at all: try it on the worker and put it back.
    const bool mayRaise = ::setpriority (PRIO_PROCESS, (id_t) workerId.load(), before - 1) == 0;
    ::setpriority (PRIO_PROCESS, (id_t) workerId.load(), before);

    struct Case
    {
        DWORD priorityClass;
        int niceness;
    };
    // Expected niceness per class is -10 for high and -15 for realtime. The final normal row
    // brings niceness back to 0 and leaves the class that the invalid-value check below expects.
    for (const auto& c :
         {Case{HIGH_PRIORITY_CLASS, -10}, Case{REALTIME_PRIORITY_CLASS, -15}, Case{NORMAL_PRIORITY_CLASS, 0}})
    {
        SCOPED_TRACE (c.priorityClass);
        ASSERT_TRUE (SetPriorityClass (GetCurrentProcess(), c.priorityClass));
        EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), c.priorityClass);
        // A refused lowering still allows a target at or above the starting niceness. So only
        // targets below it fall back to checking that this thread kept its niceness.
        if (mayRaise || c.niceness >= before)
        {
            EXPECT_EQ (::getpriority (PRIO_PROCESS, self), c.niceness);
            EXPECT_EQ (::getpriority (PRIO_PROCESS, (id_t) workerId.load()), c.niceness);
        }
        else
        {
            EXPECT_EQ (::getpriority (PRIO_PROCESS, self), before);
        }
    }

    SetLastError (0);
    // An unknown class value must fail with ERROR_INVALID_PARAMETER and leave the class set by the
    // last row.
    EXPECT_FALSE (SetPriorityClass (GetCurrentProcess(), 0x1234));
    EXPECT_EQ (GetLastError(), (DWORD) ERROR_INVALID_PARAMETER);
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), (DWORD) NORMAL_PRIORITY_CLASS);

    // Ends the worker's sleep loop so the join returns.
    done = true;
    worker.join();
}
