// A driver referencing an event handle that a request carried: the host asks the client's process
// over the handle's socket, and the client answers with the eventfd behind the event.
#include "FrameSocket.h"
#include "HostSocket.h"
#include "HandleMessages.h"
#include "HostFixture.h"
#include "PayloadCodec.h"
#include "windows.h"

#include <chrono>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace vel::test
{

using namespace vel::protocol;
using namespace std::chrono_literals;

namespace
{
class HandleQuery : public HostFixture
{
protected:
    void TearDown() override
    {
        for (auto h : handles)
            CloseHandle (h);
        HostFixture::TearDown();
    }

    HANDLE keep (HANDLE h)
    {
        EXPECT_NE (h, INVALID_HANDLE_VALUE);
        EXPECT_NE (h, nullptr);
        handles.push_back (h);
        return h;
    }

    // Sends Signal with the handle value; returns what the driver side found (1 event, 0 nothing).
    std::uint32_t signalThrough (HANDLE file, std::uint64_t handleValue, LPOVERLAPPED overlapped = nullptr)
    {
        std::uint8_t in[16]{};
        std::memcpy (in, &handleValue, 8);
        std::uint32_t found = 0xEEEEEEEE;
        DWORD n = 0;
        EXPECT_TRUE (DeviceIoControl (file, codeSignal, in, sizeof (in), &found, 4, &n, overlapped)) << GetLastError();
        return found;
    }

    std::vector<HANDLE> handles;
};
} // namespace

TEST_F (HandleQuery, DriverSignalsTheCallersEventOnlyForEventHandles)
{
    HANDLE file = keep (openHeadset());
    HANDLE event = keep (CreateEventW (nullptr, FALSE, FALSE, nullptr));
    HANDLE otherEvent = keep (CreateEventW (nullptr, TRUE, FALSE, nullptr));
    const auto value = (std::uint64_t) reinterpret_cast<std::uintptr_t> (event);

    struct Case
    {
        const char* what;
        std::uint64_t handleValue;
        bool found;
    };
    const Case cases[] = {
        {"the event itself", value, true},
        {"a file handle", (std::uint64_t) reinterpret_cast<std::uintptr_t> (file), false},
        {"no handle", 0, false},
        {"INVALID_HANDLE_VALUE as a 32-bit caller sends it", ~0ull, false},
        {"the event's value with stray high bits", value | (1ull << 40), false},
        {"a closed handle's value", value + 0x100000, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (signalThrough (file, c.handleValue), c.found ? 1u : 0u);
        EXPECT_EQ (WaitForSingleObject (event, 0), c.found ? WAIT_OBJECT_0 : WAIT_TIMEOUT);
        EXPECT_EQ (WaitForSingleObject (otherEvent, 0), WAIT_TIMEOUT);
    }
    ASSERT_EQ (device.lookups.size(), std::size (cases));
}

TEST_F (HandleQuery, EventStaysUsableAfterTheCallerClosesItsHandle)
{
    // The driver holds its own descriptor: the handle closing must neither break the caller's next
    // lookup on another handle nor signal anything it should not.
    HANDLE file = keep (openHeadset (FILE_FLAG_OVERLAPPED));
    HANDLE event = CreateEventW (nullptr, TRUE, FALSE, nullptr);
    OVERLAPPED overlapped{};
    overlapped.hEvent = keep (CreateEventW (nullptr, TRUE, FALSE, nullptr));

    std::uint8_t in[8];
    const auto value = (std::uint64_t) reinterpret_cast<std::uintptr_t> (event);
    std::memcpy (in, &value, 8);
    std::uint32_t found = 0;
    EXPECT_FALSE (DeviceIoControl (file, codeSignal, in, 8, &found, 4, nullptr, &overlapped));
    EXPECT_EQ (GetLastError(), ERROR_IO_PENDING);
    DWORD n = 0;
    EXPECT_TRUE (GetOverlappedResult (file, &overlapped, &n, TRUE));
    EXPECT_EQ (found, 1u);
    EXPECT_EQ (WaitForSingleObject (event, 0), WAIT_OBJECT_0);
    EXPECT_TRUE (CloseHandle (event));
    EXPECT_EQ (signalThrough (file, value), 0u);
}

TEST_F (HandleQuery, DeadClientFailsTheLookupAtOnce)
{
    // A client that dies while the driver asks about its handle: the lookup gives up when the
    // socket ends, not after the full time-out.
    int fd = connectToHost (platform::hostSocketPath (folder));
    ASSERT_GE (fd, 0);
    Writer open;
    open.wstring (headsetControlPath);
    ASSERT_TRUE (sendFrame (fd, Frame (FrameType::open, std::move (open.bytes))));
    Frame reply;
    ASSERT_EQ (readFrame (fd, reply), ReadResult::ok);

    const std::uint64_t handle = 0x1234;
    ASSERT_TRUE (sendFrame (fd, encodeIoctl (1, codeSignal, &handle, 8, nullptr, 4)));
    Frame query;
    ASSERT_EQ (readFrame (fd, query), ReadResult::ok);
    auto decoded = decodeHandleQuery (query);
    ASSERT_TRUE (decoded.has_value());
    EXPECT_EQ (decoded->handleValue, handle);

    ::shutdown (fd, SHUT_RDWR);
    ::close (fd);
    ASSERT_TRUE (device.waitFor ([&] { return !device.lookups.empty(); }, 3s));
    EXPECT_FALSE (device.lookups[0].found);
    EXPECT_LT (device.lookups[0].took, 1s);
}

TEST_F (HandleQuery, ForgedAnswersGiveNoDescriptor)
{
    int fd = connectToHost (platform::hostSocketPath (folder));
    ASSERT_GE (fd, 0);
    Writer open;
    open.wstring (headsetControlPath);
    ASSERT_TRUE (sendFrame (fd, Frame (FrameType::open, std::move (open.bytes))));
    Frame reply;
    ASSERT_EQ (readFrame (fd, reply), ReadResult::ok);

    // An answer to a question never asked is dropped quietly; a refusal is a refusal.
    const int spare = ::dup (0);
    ASSERT_TRUE (sendFrame (fd, encodeHandleAnswer (99, statusSuccess, spare)));
    ::close (spare);

    const std::uint64_t handle = 0x1234;
    ASSERT_TRUE (sendFrame (fd, encodeIoctl (1, codeSignal, &handle, 8, nullptr, 4)));
    Frame query;
    ASSERT_EQ (readFrame (fd, query), ReadResult::ok);
    auto decoded = decodeHandleQuery (query);
    ASSERT_TRUE (decoded.has_value());
    ASSERT_TRUE (sendFrame (fd, encodeHandleAnswer (decoded->queryId, statusUnsuccessful)));

    Frame done;
    ASSERT_EQ (readFrame (fd, done), ReadResult::ok);
    auto ioReply = decodeIoctlReply (done);
    ASSERT_TRUE (ioReply.has_value());
    ASSERT_EQ (ioReply->output.size(), 4u);
    EXPECT_EQ (ioReply->output[0], 0);
    ASSERT_EQ (device.lookups.size(), 1u);
    EXPECT_FALSE (device.lookups[0].found);
    ::close (fd);
}

} // namespace vel::test
