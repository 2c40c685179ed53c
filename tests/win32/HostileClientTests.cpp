// Clients that do not play by the rules: broken slot requests, a client that never reads its
// replies, a client killed with requests in flight. None of them may stall the driver or another
// client, and whatever a client held in the host goes away with it.
#include "FrameSocket.h"
#include "HandleMessages.h"
#include "HostFixture.h"
#include "HostSocket.h"
#include "PayloadCodec.h"
#include "RequestSlots.h"
#include "windows.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <future>
#include <poll.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace vel::test
{

using namespace vel::protocol;

namespace
{
std::size_t entriesIn (const char* folder)
{
    std::size_t count = 0;
    if (DIR* d = ::opendir (folder))
    {
        while (auto* e = ::readdir (d))
            if (e->d_name[0] != '.')
                ++count;
        ::closedir (d);
    }
    return count;
}

class HostileClient : public HostFixture
{
protected:
    // A handle opened by speaking the frames directly; the slots come with the reply.
    struct RawHandle
    {
        int fd = -1;
        std::shared_ptr<SlotRegion> slots;
    };

    RawHandle openRaw()
    {
        RawHandle handle;
        handle.fd = connectToHost (platform::hostSocketPath (folder));
        EXPECT_GE (handle.fd, 0);
        Writer path;
        path.wstring (headsetControlPath);
        EXPECT_TRUE (sendFrame (handle.fd, Frame (FrameType::open, std::move (path.bytes))));
        Frame reply;
        EXPECT_EQ (readFrame (handle.fd, reply), ReadResult::ok);
        EXPECT_EQ (reply.type, FrameType::openReply);
        EXPECT_EQ (reply.descriptors.size(), 1u);
        if (reply.descriptors.size() == 1)
        {
            handle.slots = SlotRegion::attach (reply.descriptors.front());
            reply.descriptors.clear();
        }
        EXPECT_NE (handle.slots, nullptr);
        return handle;
    }

    static bool submit (const RawHandle& handle, std::uint32_t index, std::uint64_t tag, ULONG code,
                        std::uint32_t inputSize, std::uint32_t outputSize, std::uint32_t sentIndex)
    {
        auto& header = handle.slots->header (index);
        header.tag = tag;
        header.controlCode = code;
        header.inputSize = inputSize;
        header.outputSize = outputSize;
        header.state.store (slotSubmitted);
        std::uint8_t payload[4];
        for (int i = 0; i < 4; ++i)
            payload[i] = (std::uint8_t) (sentIndex >> (8 * i));
        return sendSmallFrame (handle.fd, FrameType::slot, payload, 4);
    }

    static bool serverClosed (int fd)
    {
        char buffer[4096];
        for (;;)
        {
            pollfd p{fd, POLLIN, 0};
            if (::poll (&p, 1, 3000) <= 0)
                return false;
            if (::recv (fd, buffer, sizeof (buffer), 0) <= 0)
                return true;
        }
    }

    // A well-behaved client on its own handle still gets its requests answered.
    void expectOthersServed()
    {
        HANDLE h = openHeadset();
        ASSERT_NE (h, INVALID_HANDLE_VALUE);
        for (int i = 0; i < 50; ++i)
        {
            std::uint8_t in[2]{(std::uint8_t) i, 7}, out[6]{};
            DWORD n = 0;
            ASSERT_TRUE (DeviceIoControl (h, codeEcho, in, 2, out, 6, &n, nullptr));
            EXPECT_EQ (out[4], (std::uint8_t) i);
        }
        CloseHandle (h);
    }
};
} // namespace

TEST_F (HostileClient, BrokenSlotRequestsCloseOnlyTheirConnection)
{
    struct Case
    {
        const char* name;
        std::function<void (const RawHandle&)> send;
    };
    const Case cases[] = {
        {"slot index past the last", [] (const RawHandle& h) { submit (h, 0, 1, codeEcho, 0, 0, slotCount); }},
        {"input larger than a slot",
         [] (const RawHandle& h) { submit (h, 0, 1, codeEcho, slotBufferCapacity + 1, 0, 0); }},
        {"output larger than a slot", [] (const RawHandle& h) { submit (h, 1, 1, codeEcho, 0, 0xFFFFFFFFu, 1); }},
        {"tag zero", [] (const RawHandle& h) { submit (h, 2, 0, codeEcho, 0, 0, 2); }},
        // The first request is pending in the driver before the second is written.
        {"slot submitted again while the host runs it",
         [this] (const RawHandle& h)
         {
             const auto before = device.pendingCount();
             submit (h, 3, 1, codePend, 0, 8, 3);
             ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == before + 1; }));
             submit (h, 3, 2, codeEcho, 0, 8, 3);
         }},
        {"tag of a request in flight in another slot",
         [this] (const RawHandle& h)
         {
             const auto before = device.pendingCount();
             submit (h, 4, 9, codePend, 0, 8, 4);
             ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == before + 1; }));
             submit (h, 5, 9, codeEcho, 0, 8, 5);
         }},
    };

    std::size_t opened = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        auto handle = openRaw();
        ++opened;
        c.send (handle);
        EXPECT_TRUE (serverClosed (handle.fd));
        ::close (handle.fd);
    }

    // Every file was closed, the pending requests of the last cases cancelled, and the host goes on.
    EXPECT_TRUE (device.waitFor ([&] { return device.closed.size() == opened && device.pending.empty(); }));
    expectOthersServed();
}

TEST_F (HostileClient, WedgedClientHoldsUpNeitherTheDriverNorOthers)
{
    // The wedged client has one request pending in the driver, then sends requests with large
    // outputs and never reads a reply.
    auto wedged = openRaw();
    ASSERT_TRUE (sendFrame (wedged.fd, encodeIoctl (1, codePend, nullptr, 0, nullptr, 8)));
    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 1; }));

    constexpr int flood = 2000;
    constexpr std::uint32_t outputSize = 64 * 1024; // 125 MB of replies in all
    std::atomic<int> sent{0};
    std::thread sender (
        [&]
        {
            for (std::uint64_t tag = 2; tag < 2 + flood; ++tag)
            {
                if (!sendFrame (wedged.fd, encodeIoctl (tag, codeEcho, nullptr, 0, nullptr, outputSize)))
                    return;
                ++sent;
            }
        });

    // The host stops taking its requests once their replies pile up: the client can make it hold
    // only a bounded amount for it.
    std::this_thread::sleep_for (std::chrono::milliseconds (500));
    EXPECT_LT (sent.load(), flood);

    // The driver completes the wedged client's pending request from its own thread: that must not
    // wait for the client to read.
    std::shared_ptr<host::IoRequest> request;
    {
        std::lock_guard lock (device.mutex);
        request = device.pending.begin()->second;
        device.pending.clear();
    }
    auto completion = std::async (std::launch::async, [&] { request->onComplete (*request, 0, 0); });
    EXPECT_EQ (completion.wait_for (std::chrono::seconds (5)), std::future_status::ready);

    expectOthersServed();

    ::shutdown (wedged.fd, SHUT_RDWR);
    sender.join();
    ::close (wedged.fd);
    EXPECT_TRUE (device.waitFor ([&] { return device.closed.size() == 2; }));
}

TEST_F (HostileClient, KilledClientFreesEverythingItHeld)
{
    // Settle the host's own threads and descriptors first: a first connection starts what stays.
    expectOthersServed();
    ASSERT_TRUE (device.waitFor ([&] { return device.closed.size() == 1; }));
    auto settled = [&] (std::size_t tasks, std::size_t descriptors)
    {
        for (int i = 0; i < 300; ++i)
        {
            if (entriesIn ("/proc/self/task") == tasks && entriesIn ("/proc/self/fd") == descriptors)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    };
    std::this_thread::sleep_for (std::chrono::milliseconds (50));
    const auto tasksBefore = entriesIn ("/proc/self/task");
    const auto descriptorsBefore = entriesIn ("/proc/self/fd");

    // The child only makes system calls (a forked child of a threaded process must not start
    // threads or allocate): one request pending in a slot, one in a frame, one blocked in the
    // driver's dispatch.
    Writer path;
    path.wstring (headsetControlPath);
    const Frame open (FrameType::open, std::move (path.bytes));
    const auto pendFrame = encodeIoctl (1, codePend, nullptr, 0, nullptr, 8);
    const auto slowFrame = encodeIoctl (2, codeSlow, nullptr, 0, nullptr, 8);
    const auto socketPath = platform::hostSocketPath (folder);

    const pid_t child = ::fork();
    ASSERT_GE (child, 0);
    if (child == 0)
    {
        const int fd = connectToHost (socketPath);
        Frame reply;
        if (fd < 0 || !sendFrame (fd, open) || readFrame (fd, reply) != ReadResult::ok || reply.descriptors.size() != 1)
            ::_exit (1);
        void* region = ::mmap (nullptr, slotRegionSize, PROT_READ | PROT_WRITE, MAP_SHARED, reply.descriptors[0], 0);
        if (region == MAP_FAILED)
            ::_exit (1);
        auto& header = *static_cast<SlotHeader*> (region);
        header.tag = 3;
        header.controlCode = codePend;
        header.inputSize = 0;
        header.outputSize = 8;
        header.state.store (slotSubmitted);
        const std::uint8_t slotZero[4]{};
        if (!sendSmallFrame (fd, FrameType::slot, slotZero, 4) || !sendFrame (fd, pendFrame) ||
            !sendFrame (fd, slowFrame))
            ::_exit (1);
        ::pause();
        ::_exit (0);
    }

    ASSERT_TRUE (device.waitFor ([&] { return device.pending.size() == 2; }));
    EXPECT_GT (entriesIn ("/proc/self/fd"), descriptorsBefore); // the connection and its slots
    ::kill (child, SIGKILL);
    int status = 0;
    ::waitpid (child, &status, 0);

    // Both pending requests cancelled, the file closed once the blocked dispatch returned, and the
    // connection's threads, socket and slots gone.
    EXPECT_TRUE (
        device.waitFor ([&] { return device.pending.empty() && device.cancelled == 2 && device.closed.size() == 2; }));
    EXPECT_TRUE (settled (tasksBefore, descriptorsBefore))
        << "threads " << entriesIn ("/proc/self/task") << " (were " << tasksBefore << "), descriptors "
        << entriesIn ("/proc/self/fd") << " (were " << descriptorsBefore << ")";
}

} // namespace vel::test
