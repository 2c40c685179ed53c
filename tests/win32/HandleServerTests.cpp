// The host's side: starting next to another host or a stale socket, control verbs, and clients
// that send garbage.
#include "FrameSocket.h"
#include "HostSocket.h"
#include "HandleMessages.h"
#include "HostClient.h"
#include "HostFixture.h"
#include "PayloadCodec.h"

#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::test
{

using namespace vel::protocol;

namespace
{
// Adds helpers that build frames byte by byte, so tests can send headers and payloads that
// disagree with each other.
class HandleServerTest : public HostFixture
{
protected:
    int rawConnection()
    {
        // Connects straight to the host's socket path, with no open or handshake sent.
        int fd = connectToHost (platform::hostSocketPath (folder));
        EXPECT_GE (fd, 0);
        return fd;
    }

    // True when the server closed the connection (end of stream) within the time given.
    static bool serverClosed (int fd)
    {
        char buffer[256];
        for (;;)
        {
            // Each round waits up to 3 s for data; no data in that time counts as the server
            // keeping the connection. Data already queued is read and discarded until recv returns
            // 0 at end of stream or fails.
            pollfd p{fd, POLLIN, 0};
            if (::poll (&p, 1, 3000) <= 0)
                return false;
            auto n = ::recv (fd, buffer, sizeof (buffer), 0);
            if (n <= 0)
                return true;
        }
    }

    // The header is a u32 length, a u16 type and u16 flags, followed by the payload. The length is
    // written as given, so it may disagree with the payload's real size.
    static std::vector<std::uint8_t> frameBytes (std::uint32_t length, std::uint16_t type,
                                                 const std::vector<std::uint8_t>& payload, std::uint16_t flags = 0)
    {
        Writer w;
        w.u32 (length);
        w.u16 (type);
        w.u16 (flags);
        w.raw (payload.data(), payload.size());
        return w.bytes;
    }

    static std::vector<std::uint8_t> frameOf (std::uint16_t type, const std::vector<std::uint8_t>& payload)
    {
        return frameBytes ((std::uint32_t) payload.size(), type, payload);
    }

    static std::vector<std::uint8_t> openPayload()
    {
        Writer w;
        w.wstring (headsetControlPath);
        return w.bytes;
    }

    // Writes the tag, the code and the declared input and output sizes, then bytesPresent zero
    // bytes, so the declared sizes and the bytes actually sent can differ.
    static std::vector<std::uint8_t> ioctlPayload (std::uint64_t tag, ULONG code, std::uint32_t inSize,
                                                   std::uint32_t outSize, std::size_t bytesPresent)
    {
        Writer w;
        w.u64 (tag);
        w.u32 (code);
        w.u32 (inSize);
        w.u32 (outSize);
        w.bytes.resize (w.bytes.size() + bytesPresent);
        return w.bytes;
    }
};
} // namespace

TEST_F (HandleServerTest, RefusesSecondHostAndReplacesStaleSocket)
{
    FakeDevice other;
    // A second server on the same socket path while the fixture's server is still listening.
    host::HandleServer second (other, platform::hostSocketPath (folder));
    std::string error;
    EXPECT_FALSE (second.start (error));
    // The refused start reports "already running" and leaves the first host running.
    EXPECT_NE (error.find ("already running"), std::string::npos) << error;
    EXPECT_TRUE (host::hostIsRunning (folder));

    // A host that died leaves its socket file behind; nobody answers on it.
    server->stop();
    // Binding a socket to the path and closing it without listening leaves a socket file that
    // nobody accepts on.
    int stale = ::socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy (address.sun_path, platform::hostSocketPath (folder).c_str());
    ASSERT_EQ (::bind (stale, (sockaddr*) &address, sizeof (address)), 0);
    ::close (stale);
    // hostIsRunning must judge by whether a host answers, not by whether the file exists.
    EXPECT_FALSE (host::hostIsRunning (folder));

    // Starting now succeeds over the stale file.
    EXPECT_TRUE (second.start (error)) << error;
    EXPECT_TRUE (host::hostIsRunning (folder));
    second.stop();
    EXPECT_FALSE (host::hostIsRunning (folder));
}

TEST_F (HandleServerTest, ControlVerbsReachTheMachine)
{
    std::string error;
    // The verbs reach FakeDevice::control, which answers with exit code 3 and the joined text.
    auto reply = host::sendHostControl (folder, {"unplug", "--now"}, error);
    EXPECT_TRUE (error.empty()) << error;
    EXPECT_EQ (reply.exitCode, 3);
    EXPECT_EQ (reply.text, "ctl: unplug --now");

    server->stop();
    // Once the server has stopped, sendHostControl must report "No host is running" and give a
    // non-zero exit code.
    reply = host::sendHostControl (folder, {"status"}, error);
    EXPECT_NE (error.find ("No host is running"), std::string::npos) << error;
    EXPECT_NE (reply.exitCode, 0);
}

TEST_F (HandleServerTest, MalformedFramesCloseOnlyTheirConnection)
{
    struct Case
    {
        const char* name;
        bool openFirst;
        std::vector<std::uint8_t> bytes;
    };
    Writer badUtf8Open;
    // Declares a 1000-unit string though these four bytes are the whole payload.
    badUtf8Open.u32 (1000); // string longer than the frame
    Writer shortCancel;
    shortCancel.u32 (7);

    // Each row is sent on a fresh connection, and openFirst rows open the control path first,
    // since their checks need an open file.
    const std::vector<Case> cases = {
        {"length beyond the cap", false, frameBytes (0x7fffffff, 1, {})},
        {"unknown frame type", false, frameBytes (0, 77, {})},
        {"unknown flag on an empty request", false, frameBytes (0, 3, {}, 0x8000)},
        {"request before open", false, frameOf (7, ioctlPayload (1, codeEcho, 0, 0, 0))},
        {"open with truncated path", false, frameOf (1, badUtf8Open.bytes)},
        {"reply type from a client", true, frameBytes (0, 8, {})},
        {"input longer than the frame", true, frameOf (7, ioctlPayload (1, codeEcho, 64, 0, 8))},
        {"bytes after the buffers", true, frameOf (7, ioctlPayload (1, codeEcho, 4, 0, 8))},
        {"buffer beyond the cap", true, frameOf (7, ioctlPayload (1, codeEcho, 2u << 20, 0, 0))},
        {"tag zero", true, frameOf (7, ioctlPayload (0, codeEcho, 0, 0, 0))},
        {"cancel of four bytes", true, frameOf (9, shortCancel.bytes)},
        // Shorter than any request, so reading it whole takes bytes of the request behind it.
        {"slot of two bytes before a request", true,
         [&]
         {
             // A two-byte payload followed by a well-formed request, so a reader taking more than
             // the frame's length would consume the request.
             auto bytes = frameOf (12, {0, 0});
             auto next = frameOf (7, ioctlPayload (3, codeEcho, 0, 0, 0));
             bytes.insert (bytes.end(), next.begin(), next.end());
             return bytes;
         }()},
        {"same tag twice in flight", true,
         [&]
         {
             // Tag 5 twice: the first request pends in the device, so the second arrives while the
             // same tag is still in flight.
             auto one = frameOf (7, ioctlPayload (5, codePend, 0, 0, 0));
             auto bytes = one;
             bytes.insert (bytes.end(), one.begin(), one.end());
             return bytes;
         }()},
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        int fd = rawConnection();
        if (c.openFirst)
        {
            // Each of the eight openFirst rows opens one file here, which is why exactly eight
            // closes are awaited after the loop.
            auto open = frameOf (1, openPayload());
            ASSERT_EQ (::send (fd, open.data(), open.size(), MSG_NOSIGNAL), (ssize_t) open.size());
            Frame reply;
            ASSERT_EQ (readFrame (fd, reply), ReadResult::ok);
            ASSERT_EQ (reply.type, FrameType::openReply);
        }
        ::send (fd, c.bytes.data(), c.bytes.size(), MSG_NOSIGNAL);
        // Each case must end with the server closing this connection, while the host goes on
        // serving.
        EXPECT_TRUE (serverClosed (fd));
        ::close (fd);
    }

    // Every opened file was closed again (the pending request of the duplicate case cancelled) and
    // the host still serves well-behaved clients.
    EXPECT_TRUE (device.waitFor ([&] { return device.closed.size() == 8 && device.pending.empty(); }));
    HANDLE h = openHeadset();
    ASSERT_NE (h, INVALID_HANDLE_VALUE);
    std::uint8_t in[2]{1, 2}, out[6]{};
    DWORD n = 0;
    // Echo copies the two input bytes from offset 4, so out[5] receives the second byte, 2.
    EXPECT_TRUE (DeviceIoControl (h, codeEcho, in, 2, out, 6, &n, nullptr));
    EXPECT_EQ (out[5], 2);
    CloseHandle (h);
}

TEST_F (HandleServerTest, CancelThatOvertakesItsRequestStillCancelsIt)
{
    // Sent back to back, the cancel may be read before the request reaches the driver.
    int fd = rawConnection();
    auto open = frameOf (1, openPayload());
    ::send (fd, open.data(), open.size(), MSG_NOSIGNAL);
    Frame reply;
    ASSERT_EQ (readFrame (fd, reply), ReadResult::ok);

    // Each pended request is followed immediately by its cancel, twenty times, so that some
    // cancels are likely to be read before their request reaches the device.
    for (std::uint64_t tag = 1; tag <= 20; ++tag)
    {
        auto bytes = encodeIoctl (tag, codePend, nullptr, 0, nullptr, 0);
        Writer cancel;
        cancel.u64 (tag);
        ASSERT_TRUE (sendFrame (fd, bytes));
        ASSERT_TRUE (sendFrame (fd, Frame (FrameType::cancel, std::move (cancel.bytes))));
    }
    // Every tag must complete with the same value FakeDevice's cancelledStatus holds, and none may
    // stay pending, even where the cancel came first.
    for (int i = 0; i < 20; ++i)
    {
        Frame frame;
        ASSERT_EQ (readFrame (fd, frame), ReadResult::ok);
        auto decoded = decodeIoctlReply (frame);
        ASSERT_TRUE (decoded.has_value());
        EXPECT_EQ ((std::uint32_t) decoded->status, 0xC0000120u);
    }
    EXPECT_EQ (device.pendingCount(), 0u);
    ::close (fd);
}

} // namespace vel::test
