#include "HandleServer.h"

#include "HandleConnection.h"

#include <HostSocket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>

namespace vel::host
{

HandleServer::HandleServer (IoTarget& t, std::filesystem::path socketPath) : target (t), path (std::move (socketPath))
{
}

HandleServer::~HandleServer()
{
    stop();
}

namespace
{
// epoll's tag for the listener and the wake-up descriptor; a connection's timer is tagged with its
// own descriptor, which is never either of these.
constexpr std::uint64_t listenerTag = ~(std::uint64_t) 0;
constexpr std::uint64_t wakeTag = ~(std::uint64_t) 1;

bool watch (int pollFd, int fd, std::uint64_t tag)
{
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = tag;
    return ::epoll_ctl (pollFd, EPOLL_CTL_ADD, fd, &event) == 0;
}
} // namespace

bool HandleServer::start (std::string& error)
{
    if (running)
        return true;

    listenFd = protocol::listenOnHostSocket (path, error);
    if (listenFd < 0)
        return false;
    pollFd = ::epoll_create1 (EPOLL_CLOEXEC);
    wakeFd = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (pollFd < 0 || wakeFd < 0 || !watch (pollFd, listenFd, listenerTag) || !watch (pollFd, wakeFd, wakeTag))
    {
        error = "Cannot listen on " + path.string() + ": " + std::strerror (errno) + ".";
        for (int* fd : {&listenFd, &pollFd, &wakeFd})
            if (*fd >= 0)
                ::close (std::exchange (*fd, -1));
        return false;
    }

    running = true;
    serveThread = std::thread (
        [this]
        {
            pthread_setname_np (pthread_self(), "handle-accept");
            serveLoop();
        });
    return true;
}

void HandleServer::stop()
{
    if (!running.exchange (false))
        return;

    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write (wakeFd, &one, sizeof (one));
    serveThread.join();
    ::close (listenFd);
    listenFd = -1;
    std::error_code ec;
    std::filesystem::remove (path, ec);

    std::list<std::shared_ptr<HandleConnection>> all;
    {
        std::lock_guard lock (connectionsMutex);
        all.swap (connections);
    }
    // Shutting the sockets down ends every connection; each then closes its file as a client's exit would.
    for (auto& c : all)
        c->shutdown();
    for (auto& c : all)
    {
        c->waitUntilFinished();
        c->joinThreads();
    }
    // Connections tell wakeFd when they finish, so it goes only after the last of them.
    ::close (pollFd);
    ::close (wakeFd);
    pollFd = wakeFd = -1;
}

void HandleServer::serveLoop()
{
    epoll_event events[16];
    while (running)
    {
        const int count = ::epoll_wait (pollFd, events, (int) std::size (events), -1);
        if (count < 0)
        {
            if (errno == EINTR)
                continue;
            return;
        }
        for (int i = 0; i < count && running; ++i)
        {
            const auto tag = events[i].data.u64;
            if (tag == listenerTag)
                accept();
            else if (tag == wakeTag)
            {
                std::uint64_t ignored = 0;
                [[maybe_unused]] auto got = ::read (wakeFd, &ignored, sizeof (ignored));
                // A connection that ended gives back its threads, socket and slots now, not only
                // when the next client connects.
                reapFinishedConnections();
            }
            else
                handOffHeld ((int) tag);
        }
    }
}

void HandleServer::accept()
{
    const int fd = protocol::acceptClient (listenFd);
    if (fd < 0)
        return;

    reapFinishedConnections();
    auto connection = std::make_shared<HandleConnection> (target, fd, wakeFd);
    if (connection->handOffTimer() < 0 || !watch (pollFd, connection->handOffTimer(), (std::uint64_t) connection->handOffTimer()))
    {
        std::fprintf (stderr, "velhost: refused a client connection: %s\n", std::strerror (errno));
        return; // the connection's destructor closes the socket, and the client sees it end
    }
    {
        std::lock_guard lock (connectionsMutex);
        connections.push_back (connection);
    }
    connection->start();
}

// A connection's timer fired: its reader has been in one dispatch for handOffAfter (or had been:
// the connection looks again, under its own lock).
void HandleServer::handOffHeld (int timer)
{
    std::lock_guard lock (connectionsMutex);
    for (auto& c : connections)
        if (c->handOffTimer() == timer)
        {
            std::uint64_t expirations = 0;
            [[maybe_unused]] auto got = ::read (timer, &expirations, sizeof (expirations));
            c->handOffIfBlocked (handOffAfter);
            return;
        }
}

void HandleServer::reapFinishedConnections()
{
    std::list<std::shared_ptr<HandleConnection>> finished;
    {
        std::lock_guard lock (connectionsMutex);
        for (auto it = connections.begin(); it != connections.end();)
        {
            if ((*it)->isFinished())
                finished.splice (finished.end(), connections, it++);
            else
                ++it;
        }
    }
    for (auto& c : finished)
    {
        // Its timer leaves the poll set before the connection closes it with its other descriptors.
        ::epoll_ctl (pollFd, EPOLL_CTL_DEL, c->handOffTimer(), nullptr);
        c->joinThreads();
    }
}

} // namespace vel::host
