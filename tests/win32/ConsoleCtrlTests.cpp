// The end of the session as a process meets it: log-off and shut-down reach the handlers on a
// thread of their own; unhandled, they end the process.
#include "windows.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <thread>

namespace
{
// ~0u means no event has been seen yet.
std::atomic<DWORD> lastEvent{~0u};
std::atomic<DWORD> handlerThread{0};
std::atomic<int> calls{0};

// Returning TRUE marks the event handled, so handlers registered before this one are not called.
BOOL takeIt (DWORD type)
{
    lastEvent = type;
    handlerThread = GetCurrentThreadId();
    ++calls;
    return TRUE;
}

// Returning FALSE passes the event on to the next handler, and then to the default action.
BOOL passIt (DWORD)
{
    return FALSE;
}

bool waitForCalls (int wanted)
{
    // Polls for up to 300 × 10 ms = 3 s.
    for (int i = 0; i < 300 && calls.load() < wanted; ++i)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    return calls.load() >= wanted;
}
} // namespace

TEST (ConsoleCtrl, LogOffAndShutDownReachTheHandlerOnAThreadOfItsOwn)
{
    ASSERT_TRUE (SetConsoleCtrlHandler (passIt, TRUE));
    // takeIt is registered last, so it is called first and passIt never runs in this test.
    ASSERT_TRUE (SetConsoleCtrlHandler (takeIt, TRUE));
    struct Case
    {
        int signalNumber;
        DWORD event;
    };
    const Case cases[] = {{SIGTERM, CTRL_SHUTDOWN_EVENT}, {SIGHUP, CTRL_LOGOFF_EVENT}};
    int expectedCalls = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.signalNumber);
        ::raise (c.signalNumber);
        ASSERT_TRUE (waitForCalls (++expectedCalls));
        EXPECT_EQ (lastEvent.load(), c.event);
        EXPECT_NE (handlerThread.load(), GetCurrentThreadId());
    }
    EXPECT_TRUE (SetConsoleCtrlHandler (takeIt, FALSE));
    EXPECT_TRUE (SetConsoleCtrlHandler (passIt, FALSE));
    // Removing a handler that is no longer registered fails with ERROR_INVALID_PARAMETER.
    EXPECT_FALSE (SetConsoleCtrlHandler (passIt, FALSE));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_FALSE (SetConsoleCtrlHandler (nullptr, TRUE));
}

TEST (ConsoleCtrlDeathTest, AnEventNoHandlerTakesEndsTheProcess)
{
    // Handlers run on a thread of their own, so the death test runs as a fresh process instead of
    // a plain fork.
    GTEST_FLAG_SET (death_test_style, "threadsafe");
    // passIt declines the event, so the default action kills the process by SIGTERM before the
    // sleep ends. Reaching exit(0) would fail the expectation.
    EXPECT_EXIT (
        {
            SetConsoleCtrlHandler (passIt, TRUE);
            ::raise (SIGTERM);
            std::this_thread::sleep_for (std::chrono::seconds (5));
            std::exit (0);
        },
        ::testing::KilledBySignal (SIGTERM), "");
}
