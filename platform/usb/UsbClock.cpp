#include "UsbClock.h"

#include <AudioProcessor.h>
#include <RealTimePriorities.h>

#include <algorithm>
#include <atomic>
#include <linux/futex.h>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace vel::host
{
namespace
{
class RealTimeClock final : public UsbClock
{
public:
    explicit RealTimeClock (Schedule s)
        : schedule (std::move (s)), thread (
                                        [this]
                                        {
                                            // Named so that a look at the host's threads shows what the bus and its
                                            // completions cost.
                                            pthread_setname_np (pthread_self(), "usb-bus");
                                            raisePriority();
                                            run();
                                        })
    {
    }
    ~RealTimeClock() override { stop(); }

    ClockMode mode() const override { return ClockMode::realTime; }

    Duration now() const override
    {
        return std::chrono::duration_cast<Duration> (std::chrono::steady_clock::now() - epoch);
    }

    void wake() override
    {
        generation.fetch_add (1);
        if (sleeping.load())
            wakeBus();
    }

    void advance (Duration) override {}

    void stop() override
    {
        stopping = true;
        generation.fetch_add (1);
        wakeBus();
        if (thread.joinable())
            thread.join();
    }

private:
    // On Windows a transfer's completion runs in a DPC, ahead of every thread: a client woken by it
    // (an audio application at real-time priority) neither delays the completion nor preempts the
    // bus before the completions of the moment are done, and a loaded machine does not make the
    // bus late. Where the system allows real-time scheduling the bus gets it, just above the
    // priority time-critical threads get, on the processor they keep to; elsewhere it stays an
    // ordinary thread.
    static void raisePriority() { platform::runAsAudioThread (pthread_self(), platform::busPriority); }

    // Deadlines are absolute, so a late wake-up shortens the next wait instead of shifting every
    // packet after it: the pace holds on average even when single wake-ups come late.
    //
    // The bus sleeps on its generation word alone, one system call a period: a transfer submitted
    // meanwhile counts the word up (and wakes the bus only when it sleeps), so a submission between
    // the look at the schedule and the sleep makes the sleep return at once instead of being missed.
    void run()
    {
        while (!stopping)
        {
            const auto seen = generation.load();
            const auto due = schedule.nextDue();
            sleeping = true;
            if (generation.load() == seen && !stopping)
                sleepUntil (seen, due);
            sleeping = false;
            if (stopping)
                break;
            if (due != never && now() >= due)
                schedule.runDue (now());
        }
    }

    void sleepUntil (std::uint32_t seen, Duration due)
    {
        timespec deadline{};
        if (due != never)
        {
            const auto at = std::chrono::duration_cast<std::chrono::nanoseconds> ((epoch + due).time_since_epoch()).count();
            deadline.tv_sec = (time_t) (at / 1000000000);
            deadline.tv_nsec = (long) (at % 1000000000);
        }
        // steady_clock is CLOCK_MONOTONIC, the clock of an absolute FUTEX_WAIT_BITSET.
        ::syscall (SYS_futex, &generation, FUTEX_WAIT_BITSET_PRIVATE, seen, due != never ? &deadline : nullptr, nullptr,
                   FUTEX_BITSET_MATCH_ANY);
    }

    void wakeBus() { ::syscall (SYS_futex, &generation, FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0); }

    const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    Schedule schedule;
    std::atomic<std::uint32_t> generation{0};
    std::atomic<bool> sleeping{false}, stopping{false};
    std::thread thread;
};

class VirtualClock final : public UsbClock
{
public:
    explicit VirtualClock (Schedule s) : schedule (std::move (s)) {}

    ClockMode mode() const override { return ClockMode::virtualTime; }
    Duration now() const override { return Duration (current.load()); }
    void wake() override {}

    void advance (Duration duration) override
    {
        std::lock_guard guard (advancing);
        if (duration < Duration::zero())
            return;
        const auto target = now() + duration;
        while (!stopped)
        {
            const auto due = schedule.nextDue();
            if (due > target)
                break;
            if (due > now())
                current = due.count();
            schedule.runDue (now());
        }
        current = target.count();
    }

    void stop() override
    {
        std::lock_guard guard (advancing);
        stopped = true;
    }

private:
    Schedule schedule;
    std::mutex advancing;
    std::atomic<Duration::rep> current{0};
    bool stopped = false;
};
} // namespace

std::unique_ptr<UsbClock> UsbClock::create (ClockMode mode, Schedule schedule)
{
    if (mode == ClockMode::virtualTime)
        return std::make_unique<VirtualClock> (std::move (schedule));
    return std::make_unique<RealTimeClock> (std::move (schedule));
}

} // namespace vel::host
