// The bus's sense of time. The real-time clock runs a thread that wakes at each due packet on a
// steady clock; the virtual clock stands still until a test moves it on, and then runs everything
// that falls due on the test's own thread, in order, so that a run is the same every time.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace vel::host
{

enum class ClockMode
{
    realTime,
    virtualTime
};

class UsbClock
{
public:
    using Duration = std::chrono::microseconds;
    static constexpr Duration never = Duration::max();

    // What the bus does with time: when its next event falls due (never when none), and running
    // every event due at or before a time, each in order.
    struct Schedule
    {
        std::function<Duration()> nextDue;
        std::function<void (Duration now)> runDue;
    };

    virtual ~UsbClock() = default;

    static std::unique_ptr<UsbClock> create (ClockMode mode, Schedule schedule);

    virtual ClockMode mode() const = 0;
    // Time since the clock was made.
    virtual Duration now() const = 0;
    // The schedule gained an event that may fall due before the one the clock waits for.
    virtual void wake() = 0;
    // Virtual clock: moves time on by `duration`, running each event as its time comes. The
    // real-time clock ignores it.
    virtual void advance (Duration duration) = 0;
    // Ends the real-time thread; no event runs afterwards. The owner stops the clock before it
    // takes the schedule apart.
    virtual void stop() = 0;
};

} // namespace vel::host
