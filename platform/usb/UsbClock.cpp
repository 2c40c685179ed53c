#include "UsbClock.h"

#include <AudioProcessor.h>
#include <RealTimePriorities.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <sched.h>
#include <thread>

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
        std::lock_guard guard (lock);
        ++generation;
        changed.notify_one();
    }

    void advance (Duration) override {}

    void stop() override
    {
        {
            std::lock_guard guard (lock);
            stopping = true;
            changed.notify_one();
        }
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
    void run()
    {
        std::unique_lock guard (lock);
        while (!stopping)
        {
            const auto seen = generation;
            guard.unlock();
            const auto due = schedule.nextDue();
            guard.lock();

            const auto woken = [&] { return stopping || generation != seen; };
            if (due == never)
                changed.wait (guard, woken);
            else if (changed.wait_until (guard, epoch + due, woken))
                continue;
            if (stopping)
                break;

            guard.unlock();
            schedule.runDue (now());
            guard.lock();
        }
    }

    const std::chrono::steady_clock::time_point epoch = std::chrono::steady_clock::now();
    Schedule schedule;
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t generation = 0;
    bool stopping = false;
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
