// Events and waits of the kernel stand-in, as the driver's threads meet them: who a set releases,
// timeouts, and that a set wakes nobody but the event's own waiters (every spurious wake is a
// context switch on the audio path, where the driver sets events several times a period).
#include <ntddk.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <sys/syscall.h>

namespace
{
using namespace std::chrono_literals;

LARGE_INTEGER relativeTimeout (std::chrono::microseconds time)
{
    LARGE_INTEGER timeout;
    timeout.QuadPart = -(LONGLONG) time.count() * 10;
    return timeout;
}

NTSTATUS waitFor (KEVENT& event, std::chrono::microseconds time)
{
    auto timeout = relativeTimeout (time);
    return KeWaitForSingleObject (&event, Executive, KernelMode, FALSE, &timeout);
}

long voluntarySwitchesOf (pid_t thread)
{
    std::ifstream status ("/proc/self/task/" + std::to_string (thread) + "/status");
    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stol (line.substr (line.find (':') + 1));
    return -1;
}

struct Waiters
{
    explicit Waiters (KEVENT& event, int count)
    {
        for (int i = 0; i < count; ++i)
            threads.emplace_back ([this, &event] {
                if (KeWaitForSingleObject (&event, Executive, KernelMode, FALSE, nullptr) == STATUS_SUCCESS)
                    ++released;
            });
    }

    ~Waiters()
    {
        for (auto& thread : threads)
            thread.join();
    }

    int releasedAfter (std::chrono::milliseconds settle)
    {
        std::this_thread::sleep_for (settle);
        return released.load();
    }

    std::atomic<int> released{0};
    std::vector<std::thread> threads;
};
} // namespace

TEST (DispatcherObject, ASetReleasesOneWaiterOfASynchronizationEventAndEveryWaiterOfANotificationEvent)
{
    struct Case
    {
        EVENT_TYPE type;
        int releasedBySecondSet; // after the first set released what it releases
        LONG stateAfter;
    };
    const Case cases[] = {
        {SynchronizationEvent, 2, 0},
        {NotificationEvent, 3, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.type == SynchronizationEvent ? "synchronization" : "notification");
        KEVENT event;
        KeInitializeEvent (&event, c.type, FALSE);
        {
            Waiters waiters (event, 3);
            std::this_thread::sleep_for (20ms); // all three asleep on the event
            EXPECT_EQ (waiters.releasedAfter (0ms), 0);

            KeSetEvent (&event, IO_NO_INCREMENT, FALSE);
            EXPECT_EQ (waiters.releasedAfter (50ms), c.type == SynchronizationEvent ? 1 : 3);

            KeSetEvent (&event, IO_NO_INCREMENT, FALSE);
            EXPECT_EQ (waiters.releasedAfter (50ms), c.releasedBySecondSet);
            EXPECT_EQ (KeReadStateEvent (&event), c.stateAfter);

            KeSetEvent (&event, IO_NO_INCREMENT, FALSE); // lets the last one go
        }
    }
}

// A set skips the wake-up when it finds no waiter counted in: a set that lands while the other
// thread is on its way to sleep must still release it. Two threads hand a turn back and forth, as
// the driver's staging lock and its callers do; a lost wake-up shows as a wait that times out.
TEST (DispatcherObject, ASetRacingAWaiterOnItsWayToSleepIsNotLost)
{
    KEVENT ping, pong;
    KeInitializeEvent (&ping, SynchronizationEvent, FALSE);
    KeInitializeEvent (&pong, SynchronizationEvent, FALSE);
    constexpr int rounds = 20000;
    std::atomic<int> lost{0};
    std::thread other ([&] {
        for (int i = 0; i < rounds; ++i)
        {
            if (waitFor (ping, 2s) != STATUS_SUCCESS)
                ++lost;
            KeSetEvent (&pong, IO_NO_INCREMENT, FALSE);
        }
    });
    for (int i = 0; i < rounds; ++i)
    {
        KeSetEvent (&ping, IO_NO_INCREMENT, FALSE);
        if (waitFor (pong, 2s) != STATUS_SUCCESS)
            ++lost;
    }
    other.join();
    EXPECT_EQ (lost.load(), 0);
}

TEST (DispatcherObject, AWaitEndsAtItsTimeoutUnlessTheEventIsSetFirst)
{
    KEVENT event;
    KeInitializeEvent (&event, SynchronizationEvent, FALSE);

    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ (waitFor (event, 0us), STATUS_TIMEOUT); // a poll
    EXPECT_EQ (waitFor (event, 30ms), STATUS_TIMEOUT);
    EXPECT_GE (std::chrono::steady_clock::now() - start, 30ms);

    KeSetEvent (&event, IO_NO_INCREMENT, FALSE);
    EXPECT_EQ (waitFor (event, 0us), STATUS_SUCCESS);
    EXPECT_EQ (waitFor (event, 0us), STATUS_TIMEOUT) << "a synchronization event is taken by one wait";

    std::thread setter ([&] {
        std::this_thread::sleep_for (20ms);
        KeSetEvent (&event, IO_NO_INCREMENT, FALSE);
    });
    start = std::chrono::steady_clock::now();
    EXPECT_EQ (waitFor (event, 5s), STATUS_SUCCESS);
    EXPECT_LT (std::chrono::steady_clock::now() - start, 2s);
    setter.join();
}

TEST (DispatcherObject, SettingOtherEventsDoesNotWakeAThreadThatWaitsForItsOwn)
{
    // Neighbours in one structure, as a driver's events are: wherever the stand-in parks its
    // waiters, some of them share whatever it keys on.
    std::array<KEVENT, 256> events;
    for (auto& event : events)
        KeInitializeEvent (&event, SynchronizationEvent, FALSE);

    std::atomic<pid_t> waiterId{0};
    std::thread waiter ([&] {
        waiterId = (pid_t) ::syscall (SYS_gettid);
        KeWaitForSingleObject (&events[0], Executive, KernelMode, FALSE, nullptr);
    });
    while (waiterId == 0)
        std::this_thread::yield();
    std::this_thread::sleep_for (20ms);

    const auto before = voluntarySwitchesOf (waiterId);
    ASSERT_GE (before, 0);
    for (int round = 0; round < 20; ++round)
    {
        for (std::size_t i = 1; i < events.size(); ++i)
        {
            KeSetEvent (&events[i], IO_NO_INCREMENT, FALSE);
            KeClearEvent (&events[i]);
        }
        std::this_thread::sleep_for (1ms); // a woken waiter gets to run and sleep again
    }
    const auto woken = voluntarySwitchesOf (waiterId) - before;

    KeSetEvent (&events[0], IO_NO_INCREMENT, FALSE);
    waiter.join();
    EXPECT_LE (woken, 2) << "the waiter was woken " << woken << " times by events it does not wait for";
}
