// Device I/O through the handle server: what a caller of DeviceIoControl sees, and what reaches
// the driver's side.
#include "FrameSocket.h"
#include "HostSocket.h"
#include "HandleMessages.h"
#include "HostFixture.h"
#include "PayloadCodec.h"
#include "windows.h"

#include <AudioProcessor.h>
#include <avrt.h>

#include <array>
#include <atomic>
#include <csignal>
#include <pthread.h>
#include <sched.h>
#include <cstring>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vel::test
{

namespace
{
constexpr NTSTATUS statusPending = 0x103;
constexpr ULONG_PTR statusCancelledValue = 0xC0000120u;

class DeviceIo : public HostFixture
{
protected:
    void TearDown() override
    {
        for (auto h : handles)
            CloseHandle (h);
        HostFixture::TearDown();
    }

    HANDLE open (DWORD flags = 0)
    {
        HANDLE h = openHeadset (flags);
        EXPECT_NE (h, INVALID_HANDLE_VALUE) << GetLastError();
        handles.push_back (h);
        return h;
    }

    std::vector<HANDLE> handles;
};
} // namespace

TEST_F (DeviceIo, ReplyLandsInCallersBufferAndUnwrittenBytesStay)
{
    HANDLE h = open();
    std::array<std::uint8_t, 8> input{1, 2, 3, 4, 5, 6, 7, 8};
    std::array<std::uint8_t, 16> output;
    output.fill (0xEE);
    DWORD returned = 99;

    ASSERT_TRUE (DeviceIoControl (h, codeEcho, input.data(), 6, output.data(), 12, &returned, nullptr));

    // The driver saw exactly the lengths given, wrote 6 bytes at offset 4 and nothing else.
    EXPECT_EQ (device.lastInputSize, 6u);
    EXPECT_EQ (device.lastOutputSize, 12u);
    EXPECT_EQ (returned, 6u);
    const std::array<std::uint8_t, 16> expected{0xEE, 0xEE, 0xEE, 0xEE, 1,    2,    3,    4,
                                                5,    6,    0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    EXPECT_EQ (output, expected);
}

// As a dispatch routine runs in its caller's thread on Windows, a request is served at the priority
// of the thread that made it: a time-critical audio thread's requests are not held up by the
// machine's other work, and an ordinary thread's requests get no more than it has. At real-time
// priority the caller and the thread serving it keep to one processor, so that the request does
// not wake another. (Where the system refuses real-time scheduling, both are ordinary; on one
// processor there is nothing to keep to.)
TEST_F (DeviceIo, RequestsAreServedAtTheirCallersPriorityOnItsProcessor)
{
    HANDLE h = open();
    std::array<std::uint8_t, 8> input{}, output{};
    DWORD returned = 0;
    struct Served
    {
        int priority, processor;
    };
    const auto served = [&]
    {
        EXPECT_TRUE (DeviceIoControl (h, codeEcho, input.data(), 4, output.data(), 8, &returned, nullptr));
        std::lock_guard lock (device.mutex);
        return Served{device.lastServedPriority, device.lastServedProcessor};
    };
    const int audioProcessor = platform::audioProcessor();

    const auto first = served();
    EXPECT_EQ (first.priority, 0);
    EXPECT_EQ (first.processor, -1) << "an ordinary request was served bound to one processor";

    int critical = -1;
    std::thread (
        [&]
        {
            const bool raised = SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            const auto s = served();
            critical = s.priority;
            EXPECT_EQ (critical > 0, raised);
            if (raised && audioProcessor >= 0)
            {
                EXPECT_EQ (onlyProcessorOf (pthread_self()), audioProcessor) << "the time-critical caller";
                EXPECT_EQ (s.processor, audioProcessor) << "the thread serving it";
            }
            SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_NORMAL);
            EXPECT_EQ (onlyProcessorOf (pthread_self()), -1) << "a caller no longer time-critical stayed bound";
        })
        .join();
    // The thread that served the time-critical caller may stay on its processor, but not at its
    // priority.
    const auto ordinary = served();
    EXPECT_EQ (ordinary.priority, 0) << "an ordinary thread's request kept the priority of the one before";
    std::thread (
        [&]
        {
            SetThreadPriority (GetCurrentThread(), THREAD_PRIORITY_TIME_CRITICAL);
            const auto s = served();
            EXPECT_EQ (s.priority, critical);
            if (critical > 0 && audioProcessor >= 0)
            {
                EXPECT_EQ (s.processor, audioProcessor);
            }
        })
        .join();
}

// An MMCSS task makes its thread time-critical, on the audio processor; leaving it puts the thread
// back as it was, free to run anywhere.
TEST (ThreadPriority, MmcssTaskKeepsItsThreadToTheAudioProcessorUntilReverted)
{
    std::thread (
        []
        {
            DWORD index = 0;
            HANDLE task = AvSetMmThreadCharacteristicsW (L"Pro Audio", &index);
            ASSERT_NE (task, nullptr);
            int policy = SCHED_OTHER;
            sched_param parameter{};
            pthread_getschedparam (pthread_self(), &policy, &parameter);
            if (policy == SCHED_FIFO && platform::audioProcessor() >= 0)
            {
                EXPECT_EQ (onlyProcessorOf (pthread_self()), platform::audioProcessor());
            }
            EXPECT_TRUE (AvRevertMmThreadCharacteristics (task));
            pthread_getschedparam (pthread_self(), &policy, &parameter);
            EXPECT_EQ (policy, SCHED_OTHER);
            EXPECT_EQ (onlyProcessorOf (pthread_self()), -1);
        })
        .join();
}

TEST_F (DeviceIo, FailureStatusReachesCallerAsFalseWithError)
{
    struct Case
    {
        std::uint32_t status;
        BOOL result;
        DWORD error;
    };
    const Case cases[] = {
        {0xC0000001u, FALSE, ERROR_GEN_FAILURE},
        {0xC000009Au, FALSE, ERROR_NO_SYSTEM_RESOURCES},
        {0xC0000010u, FALSE, ERROR_INVALID_FUNCTION},
        {0xC000009Du, FALSE, ERROR_DEVICE_NOT_CONNECTED},
        {0xC0000023u, FALSE, ERROR_INSUFFICIENT_BUFFER},
        {0xC0DEC0DEu, FALSE, ERROR_GEN_FAILURE},
        {0x00000000u, TRUE, 0},
    };

    HANDLE h = open();
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.status);
        SetLastError (0);
        std::uint32_t in = c.status;
        std::uint8_t out[4]{};
        DWORD returned = 0;
        EXPECT_EQ (DeviceIoControl (h, codeFail, &in, sizeof (in), out, sizeof (out), &returned, nullptr), c.result);
        if (c.result == FALSE)
        {
            EXPECT_EQ (GetLastError(), c.error);
        }
    }
}

TEST_F (DeviceIo, SlowRequestDoesNotHoldUpOthersOnTheSameHandle)
{
    // The host notices a held dispatch by a timer it moves on only now and then: the slow request
    // may be the handle's first, or start while the timer is still armed from a request just before.
    for (const bool afterAnotherRequest : {false, true})
    {
        SCOPED_TRACE (afterAnotherRequest ? "a few milliseconds after another request" : "the handle's first request");
        HANDLE h = open();
        if (afterAnotherRequest)
        {
            std::uint8_t in[4]{}, out[8]{};
            DWORD n = 0;
            ASSERT_TRUE (DeviceIoControl (h, codeEcho, in, 4, out, 8, &n, nullptr));
            std::this_thread::sleep_for (std::chrono::milliseconds (3));
        }
        std::atomic<bool> slowDone{false};
        std::thread slow (
            [&]
            {
                std::uint8_t out[4]{};
                DWORD n = 0;
                EXPECT_TRUE (DeviceIoControl (h, codeSlow, nullptr, 0, out, sizeof (out), &n, nullptr));
                EXPECT_EQ (out[0], 0x5A);
                slowDone = true;
            });

        // Several threads run echoes while the slow request is inside the driver.
        std::this_thread::sleep_for (std::chrono::milliseconds (30));
        std::vector<std::thread> fast;
        std::atomic<int> finishedWhileSlowRan{0};
        for (int t = 0; t < 4; ++t)
            fast.emplace_back (
                [&, t]
                {
                    for (int i = 0; i < 10; ++i)
                    {
                        std::uint8_t in[4]{(std::uint8_t) t, (std::uint8_t) i, 7, 9};
                        std::uint8_t out[8]{};
                        DWORD n = 0;
                        ASSERT_TRUE (DeviceIoControl (h, codeEcho, in, 4, out, 8, &n, nullptr));
                        EXPECT_EQ (out[4], t);
                        EXPECT_EQ (out[5], i);
                    }
                    if (!slowDone)
                        ++finishedWhileSlowRan;
                });
        for (auto& f : fast)
            f.join();
        slow.join();
        EXPECT_EQ (finishedWhileSlowRan, 4);
        CloseHandle (h);
    }
}

TEST_F (DeviceIo, OverlappedRequestCompletesIntoBufferAndSignalsEvent)
{
    HANDLE h = open (FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventW (nullptr, TRUE, TRUE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    std::uint8_t in[3]{9, 8, 7};
    std::uint8_t out[8]{1, 1, 1, 1, 1, 1, 1, 1};

    EXPECT_FALSE (DeviceIoControl (h, codeEcho, in, 3, out, 8, nullptr, &ov));
    EXPECT_EQ (GetLastError(), ERROR_IO_PENDING);
    ASSERT_EQ (WaitForSingleObject (event, 3000), WAIT_OBJECT_0);

    DWORD n = 0;
    EXPECT_TRUE (GetOverlappedResult (h, &ov, &n, FALSE));
    EXPECT_EQ (n, 3u);
    const std::uint8_t expected[8]{1, 1, 1, 1, 9, 8, 7, 1};
    EXPECT_EQ (0, std::memcmp (out, expected, 8));
    CloseHandle (event);
}

TEST_F (DeviceIo, PendingRequestCompletesOnlyWhenCancelled)
{
    HANDLE h = open (FILE_FLAG_OVERLAPPED);
    HANDLE event = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    OVERLAPPED ov{};
    ov.hEvent = event;
    std::uint8_t out[16]{};

    EXPECT_FALSE (DeviceIoControl (h, codePend, nullptr, 0, out, sizeof (out), nullptr, &ov));
    EXPECT_EQ (GetLastError(), ERROR_IO_PENDING);
    EXPECT_EQ (ov.Internal, (ULONG_PTR) statusPending);
    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 1; }));

    DWORD n = 0;
    EXPECT_FALSE (GetOverlappedResult (h, &ov, &n, FALSE));
    EXPECT_EQ (GetLastError(), ERROR_IO_INCOMPLETE);
    EXPECT_EQ (WaitForSingleObject (event, 50), WAIT_TIMEOUT);

    const auto tag = device.pending.begin()->first.second;
    EXPECT_TRUE (CancelIoEx (h, &ov));
    EXPECT_FALSE (GetOverlappedResult (h, &ov, &n, TRUE));
    EXPECT_EQ (GetLastError(), ERROR_OPERATION_ABORTED);
    EXPECT_EQ (ov.Internal, statusCancelledValue);
    EXPECT_TRUE (device.sawCancelOf (tag));

    // Nothing is left to cancel, for this request or the handle.
    EXPECT_FALSE (CancelIoEx (h, &ov));
    EXPECT_EQ (GetLastError(), ERROR_NOT_FOUND);
    EXPECT_FALSE (CancelIoEx (h, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_NOT_FOUND);
    CloseHandle (event);
}

TEST_F (DeviceIo, CancelAllAbortsSynchronousWaiterOnAnotherThread)
{
    HANDLE h = open();
    std::thread waiter (
        [&]
        {
            std::uint8_t out[4]{};
            DWORD n = 0;
            EXPECT_FALSE (DeviceIoControl (h, codePend, nullptr, 0, out, 4, &n, nullptr));
            EXPECT_EQ (GetLastError(), ERROR_OPERATION_ABORTED);
        });
    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 1; }));
    EXPECT_TRUE (CancelIoEx (h, nullptr));
    waiter.join();
    EXPECT_EQ (device.cancelledCount(), 1u);
}

TEST_F (DeviceIo, ClosingHandleCancelsItsPendingRequests)
{
    HANDLE h = openHeadset (FILE_FLAG_OVERLAPPED);
    ASSERT_NE (h, INVALID_HANDLE_VALUE);
    HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED guard{}, other{};
    guard.hEvent = event;
    std::uint8_t out1[8]{}, out2[8]{};
    DeviceIoControl (h, codePend, nullptr, 0, out1, 8, nullptr, &guard);
    DeviceIoControl (h, codePend, nullptr, 0, out2, 8, nullptr, &other);
    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 2; }));

    EXPECT_TRUE (CloseHandle (h));

    // The caller's requests end as aborted; the server cancelled both and closed the file.
    EXPECT_EQ (WaitForSingleObject (event, 3000), WAIT_OBJECT_0);
    EXPECT_EQ (guard.Internal, statusCancelledValue);
    EXPECT_EQ (other.Internal, statusCancelledValue);
    EXPECT_TRUE (device.waitFor ([&] { return device.cancelled == 2 && device.closed.size() == 1; }));

    // A closed or made-up handle is refused, never followed.
    for (HANDLE bad : {h, (HANDLE) nullptr, INVALID_HANDLE_VALUE, (HANDLE) (std::uintptr_t) 0x12345})
    {
        DWORD n = 0;
        EXPECT_FALSE (DeviceIoControl (bad, codeEcho, nullptr, 0, nullptr, 0, &n, nullptr));
        EXPECT_EQ (GetLastError(), ERROR_INVALID_HANDLE);
    }
    EXPECT_FALSE (CloseHandle (h));
    EXPECT_EQ (GetLastError(), ERROR_INVALID_HANDLE);
    CloseHandle (event);
}

TEST_F (DeviceIo, DeathOfClientProcessCancelsItsPendingRequests)
{
    // The child only makes system calls: a forked child of a threaded process must not start
    // threads or allocate, so it speaks the frames prepared here instead of calling CreateFileW.
    protocol::Writer path;
    path.wstring (headsetControlPath);
    const protocol::Frame open (protocol::FrameType::open, std::move (path.bytes));
    const auto pend = protocol::encodeIoctl (1, codePend, nullptr, 0, nullptr, 8);
    const auto socketPath = platform::hostSocketPath (folder);

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const int fd = protocol::connectToHost (socketPath);
        if (fd < 0 || !protocol::sendFrame (fd, open) || !protocol::sendFrame (fd, pend))
            ::_exit (1);
        ::pause();
        ::_exit (0);
    }

    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 1; }));
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);

    EXPECT_TRUE (
        device.waitFor ([&] { return device.pending.empty() && device.cancelled == 1 && device.closed.size() == 1; }));
}

TEST_F (DeviceIo, HostStoppingFailsOutstandingRequestsAndLaterOnes)
{
    HANDLE sync = open();
    HANDLE async = open (FILE_FLAG_OVERLAPPED);
    OVERLAPPED ov{};
    std::uint8_t out[8]{};
    EXPECT_FALSE (DeviceIoControl (async, codePend, nullptr, 0, out, 8, nullptr, &ov));

    std::thread waiter (
        [&]
        {
            std::uint8_t buffer[8]{};
            DWORD n = 0;
            EXPECT_FALSE (DeviceIoControl (sync, codePend, nullptr, 0, buffer, 8, &n, nullptr));
            EXPECT_EQ (GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
        });
    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 2; }));

    server->stop();
    waiter.join();

    DWORD n = 0;
    EXPECT_FALSE (GetOverlappedResult (async, &ov, &n, TRUE));
    EXPECT_EQ (GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ (device.closed.size(), 2u);

    EXPECT_FALSE (DeviceIoControl (sync, codeEcho, nullptr, 0, nullptr, 0, &n, nullptr));
    EXPECT_EQ (GetLastError(), ERROR_DEVICE_NOT_CONNECTED);
    EXPECT_EQ (openHeadset(), INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F (DeviceIo, OpeningUnknownPathFails)
{
    EXPECT_EQ (CreateFileW (L"\\\\?\\USB#nothing#here\\xmosctl", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
               INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_FILE_NOT_FOUND);
    // The disabled interface of the absent device cannot be opened either.
    EXPECT_EQ (CreateFileW (L"\\\\?\\USB#VID_3333&PID_4444#9#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\gone",
                            GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
               INVALID_HANDLE_VALUE);
    EXPECT_EQ (GetLastError(), ERROR_FILE_NOT_FOUND);
}

} // namespace vel::test
