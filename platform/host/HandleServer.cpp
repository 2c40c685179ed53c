#include "HandleServer.h"

#include "../kernel/include/vel/KernelHost.h"

#include <DeviceSelection.h>
#include <FrameSocket.h>
#include <HandleMessages.h>
#include <HostSocket.h>
#include <PayloadCodec.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace vel::host
{

using namespace vel::protocol;

namespace
{
// A client may keep this many requests in flight on one handle; beyond it requests fail at once
// instead of letting one process queue unbounded work in the host.
constexpr std::size_t maxPendingPerHandle = 1024;
constexpr std::size_t maxPoolThreads = 64;
// How long a driver's handle reference waits for the client to answer. The client's receiver
// answers at once; only a wedged or hostile client makes the driver wait this long.
constexpr auto handleQueryTimeout = std::chrono::seconds (2);

void logDroppedConnection (const char* why)
{
    std::fprintf (stderr, "velhost: closed a client connection: %s\n", why);
}
} // namespace

//==============================================================================
// Pool threads carry requests into the driver. It grows while every thread is busy, because a
// request may block for seconds (USB time-outs) and the others must not wait behind it.

class HandleServer::WorkerPool
{
public:
    ~WorkerPool() { stop(); }

    void post (std::function<void()> task)
    {
        std::lock_guard lock (mutex);
        tasks.push_back (std::move (task));
        if (tasks.size() > idle && threads.size() < maxPoolThreads)
            threads.emplace_back ([this] { run(); });
        else
            wake.notify_one();
    }

    void stop()
    {
        {
            std::lock_guard lock (mutex);
            stopping = true;
        }
        wake.notify_all();
        for (auto& t : threads)
            t.join();
        threads.clear();
    }

private:
    void run()
    {
        std::unique_lock lock (mutex);
        for (;;)
        {
            ++idle;
            wake.wait (lock, [this] { return stopping || !tasks.empty(); });
            --idle;
            if (tasks.empty())
                return;
            auto task = std::move (tasks.front());
            tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::vector<std::thread> threads;
    std::size_t idle = 0;
    bool stopping = false;
};

//==============================================================================
// One client connection. Replies go through the outbox to the connection's writer thread, so a
// completion never waits on a slow client; once the connection is dead, replies are dropped.
//
// The connection also stands for the client's process while its requests run in the driver: a
// handle the driver references is looked up by asking the client over the same socket. The client
// thread that sent the request is blocked in DeviceIoControl, but its receiver thread answers.

struct HandleServer::Connection : kernel::UserProcess
{
    explicit Connection (int socket) : fd (socket) {}

    int duplicateEventHandle (std::uint64_t handleValue) override
    {
        std::unique_lock lock (outMutex);
        if (dead)
            return -1;
        const auto id = nextQueryId++;
        queries.emplace (id, unanswered);
        outbox.push_back (encodeHandleQuery ({id, handleValue}));
        outReady.notify_one();

        answered.wait_for (lock, handleQueryTimeout, [&] { return dead || queries[id] != unanswered; });
        const int descriptor = queries[id];
        queries.erase (id);
        return descriptor >= 0 ? descriptor : -1;
    }

    // An answer nobody waits for any more (timed out, or forged) only has its descriptor closed.
    void takeAnswer (const HandleAnswer& answer)
    {
        {
            std::lock_guard lock (outMutex);
            auto it = queries.find (answer.queryId);
            if (it != queries.end() && it->second == unanswered)
            {
                it->second = answer.descriptor >= 0 ? answer.descriptor : -1;
                answered.notify_all();
                return;
            }
        }
        if (answer.descriptor >= 0)
            ::close (answer.descriptor);
    }

    void post (Frame frame)
    {
        {
            std::lock_guard lock (outMutex);
            if (dead)
                return;
            outbox.push_back (std::move (frame));
        }
        outReady.notify_one();
    }

    void markDead()
    {
        {
            std::lock_guard lock (outMutex);
            dead = true;
            outbox.clear();
        }
        outReady.notify_all();
        answered.notify_all();
    }

    void writeLoop()
    {
        std::unique_lock lock (outMutex);
        for (;;)
        {
            outReady.wait (lock, [this] { return dead || !outbox.empty(); });
            if (dead)
                return;
            auto frame = std::move (outbox.front());
            outbox.pop_front();
            lock.unlock();
            const bool sent = sendFrame (fd, frame);
            lock.lock();
            if (!sent)
            {
                // The reader sees the same broken socket and runs the close.
                dead = true;
                outbox.clear();
                answered.notify_all();
                return;
            }
        }
    }

    const int fd;
    FileId file = 0;
    std::thread reader, writer;
    std::atomic<bool> finished{false};

    std::mutex outMutex;
    std::condition_variable outReady;
    std::deque<Frame> outbox;
    bool dead = false;

    static constexpr int unanswered = -2;
    std::condition_variable answered;
    std::unordered_map<std::uint64_t, int> queries; // query id -> descriptor, -1 refused
    std::uint64_t nextQueryId = 1;

    struct Pending
    {
        bool cancelRequested = false;
    };
    std::mutex requestMutex;
    std::condition_variable callsDone;
    std::unordered_map<std::uint64_t, Pending> pending;
    int callsInFlight = 0;
};

//==============================================================================

HandleServer::HandleServer (IoTarget& t, std::filesystem::path socketPath) : target (t), path (std::move (socketPath))
{
}

HandleServer::~HandleServer()
{
    stop();
}

bool HandleServer::start (std::string& error)
{
    if (running)
        return true;

    listenFd = listenOnHostSocket (path, error);
    if (listenFd < 0)
        return false;
    if (::pipe2 (wakeFds, O_CLOEXEC) != 0)
    {
        error = "Cannot listen on " + path.string() + ": " + std::strerror (errno) + ".";
        ::close (listenFd);
        listenFd = -1;
        return false;
    }

    pool = std::make_unique<WorkerPool>();
    running = true;
    acceptThread = std::thread ([this] { acceptLoop(); });
    return true;
}

void HandleServer::stop()
{
    if (!running.exchange (false))
        return;

    const char byte = 1;
    [[maybe_unused]] auto written = ::write (wakeFds[1], &byte, 1);
    acceptThread.join();
    ::close (listenFd);
    ::close (wakeFds[0]);
    ::close (wakeFds[1]);
    listenFd = wakeFds[0] = wakeFds[1] = -1;
    std::error_code ec;
    std::filesystem::remove (path, ec);

    std::list<std::shared_ptr<Connection>> all;
    {
        std::lock_guard lock (connectionsMutex);
        all.swap (connections);
    }
    // Shutting the sockets down wakes every reader; each then closes its file as a client's exit would.
    for (auto& c : all)
        ::shutdown (c->fd, SHUT_RDWR);
    for (auto& c : all)
    {
        c->reader.join();
        ::close (c->fd);
    }

    pool->stop();
    pool.reset();
}

void HandleServer::acceptLoop()
{
    pollfd fds[2]{{listenFd, POLLIN, 0}, {wakeFds[0], POLLIN, 0}};
    for (;;)
    {
        if (::poll (fds, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;

        int fd = acceptClient (listenFd);
        if (fd < 0)
            continue;

        reapFinishedConnections();
        auto connection = std::make_shared<Connection> (fd);
        std::lock_guard lock (connectionsMutex);
        connections.push_back (connection);
        connection->reader = std::thread ([this, connection] { serve (connection); });
    }
}

void HandleServer::reapFinishedConnections()
{
    std::list<std::shared_ptr<Connection>> finished;
    {
        std::lock_guard lock (connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();)
        {
            if ((*it)->finished)
                finished.splice (finished.end(), connections, it++);
            else
                ++it;
        }
    }
    for (auto& c : finished)
    {
        c->reader.join();
        ::close (c->fd);
    }
}

//==============================================================================
// The first frame decides what the connection is.

void HandleServer::serve (const std::shared_ptr<Connection>& connection)
{
    Frame first;
    const auto result = readFrame (connection->fd, first);

    if (result == ReadResult::malformed)
        logDroppedConnection ("malformed first frame");

    if (result == ReadResult::ok)
    {
        switch (first.type)
        {
            case FrameType::enumerate:
                if (auto request = decodeEnumRequest (first))
                    sendFrame (connection->fd, encodeDeviceList (selectDevices (target.publishedDevices(), *request)));
                else
                    logDroppedConnection ("malformed enumeration request");
                break;

            case FrameType::control:
                if (auto arguments = decodeControl (first))
                    sendFrame (connection->fd, encodeControlReply (target.control (*arguments)));
                else
                    logDroppedConnection ("malformed control request");
                break;

            case FrameType::open:
            {
                Reader reader (first.payload);
                std::wstring filePath;
                if (!reader.wstring (filePath) || !reader.atEnd())
                {
                    logDroppedConnection ("malformed open request");
                    break;
                }
                FileId file = 0;
                const NTSTATUS status = target.createFile (filePath, file);
                Writer reply;
                reply.i32 (status);
                const bool told = sendFrame (connection->fd, Frame (FrameType::openReply, std::move (reply.bytes)));
                if (status < 0)
                    break;
                connection->file = file;
                if (told)
                    serveHandle (connection);
                else
                    target.closeFile (file);
                break;
            }

            default:
                logDroppedConnection ("unexpected first frame");
                break;
        }
    }

    // The client sees the end now; the descriptor itself stays open until the reader is joined, so
    // stop() never shuts down a number that was reused meanwhile.
    ::shutdown (connection->fd, SHUT_RDWR);
    connection->finished = true;
}

void HandleServer::serveHandle (const std::shared_ptr<Connection>& c)
{
    c->writer = std::thread ([c] { c->writeLoop(); });

    for (;;)
    {
        Frame frame;
        const auto result = readFrame (c->fd, frame);
        if (result != ReadResult::ok)
        {
            if (result == ReadResult::malformed)
                logDroppedConnection ("malformed frame");
            break;
        }

        if (frame.type == FrameType::ioctl)
        {
            auto decoded = decodeIoctl (frame);
            if (!decoded)
            {
                logDroppedConnection ("malformed request");
                break;
            }

            auto request = std::make_shared<IoRequest>();
            request->file = c->file;
            request->controlCode = decoded->controlCode;
            request->tag = decoded->tag;
            request->input = std::move (decoded->input);
            request->output = std::move (decoded->output);
            request->process = c;

            bool duplicate = false, full = false;
            {
                std::lock_guard lock (c->requestMutex);
                duplicate = c->pending.count (request->tag) != 0;
                full = c->pending.size() >= maxPendingPerHandle;
                if (!duplicate && !full)
                {
                    c->pending.emplace (request->tag, Connection::Pending{});
                    ++c->callsInFlight;
                }
            }
            if (duplicate)
            {
                logDroppedConnection ("a request reused the tag of one in flight");
                break;
            }
            if (full)
            {
                c->post (encodeIoctlReply ({request->tag, statusInsufficientResources, 0, {}}));
                continue;
            }
            dispatchIoctl (c, std::move (request));
        }
        else if (frame.type == FrameType::cancel)
        {
            Reader reader (frame.payload);
            std::uint64_t tag = 0;
            if (!reader.u64 (tag) || !reader.atEnd())
            {
                logDroppedConnection ("malformed cancel");
                break;
            }
            {
                std::lock_guard lock (c->requestMutex);
                for (auto& [pendingTag, state] : c->pending)
                    if (tag == 0 || pendingTag == tag)
                        state.cancelRequested = true;
            }
            target.cancelIo (c->file, tag);
        }
        else if (frame.type == FrameType::handleAnswer)
        {
            auto answer = decodeHandleAnswer (frame);
            if (!answer)
            {
                logDroppedConnection ("malformed handle answer");
                break;
            }
            c->takeAnswer (*answer);
        }
        else
        {
            logDroppedConnection ("unexpected frame on a handle");
            break;
        }
    }

    // The client is gone (closed its handle, died) or we are stopping: no reply can reach it any
    // more. Calls still inside the driver finish first, so closeFile sees every request it must cancel.
    c->markDead();
    {
        std::unique_lock lock (c->requestMutex);
        c->callsDone.wait (lock, [&] { return c->callsInFlight == 0; });
    }
    target.closeFile (c->file);
    c->writer.join();
}

void HandleServer::dispatchIoctl (const std::shared_ptr<Connection>& c, std::shared_ptr<IoRequest> request)
{
    const auto outputSize = request->output.size();
    request->onComplete = [c, outputSize] (IoRequest& done, NTSTATUS status, ULONG_PTR information)
    {
        {
            std::lock_guard lock (c->requestMutex);
            c->pending.erase (done.tag);
        }
        IoctlReply reply{done.tag, status, (std::uint64_t) information, std::move (done.output)};
        // The caller's buffer is only as long as it said; the driver cannot grow it.
        if (reply.output.size() > outputSize)
            reply.output.resize (outputSize);
        c->post (encodeIoctlReply (reply));
    };

    pool->post (
        [this, c, request = std::move (request)]() mutable
        {
            const auto file = request->file;
            const auto tag = request->tag;
            target.deviceIoControl (std::move (request));

            // A Cancel that overtook the request found nothing to cancel in the driver; repeat it now.
            bool cancelNow = false;
            {
                std::lock_guard lock (c->requestMutex);
                if (auto it = c->pending.find (tag); it != c->pending.end())
                    cancelNow = it->second.cancelRequested;
            }
            if (cancelNow)
                target.cancelIo (file, tag);

            std::lock_guard lock (c->requestMutex);
            if (--c->callsInFlight == 0)
                c->callsDone.notify_all();
        });
}

} // namespace vel::host
