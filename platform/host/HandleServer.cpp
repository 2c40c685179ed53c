#include "HandleServer.h"

#include "HandleConnection.h"

#include <HostSocket.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vel::host
{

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

    listenFd = protocol::listenOnHostSocket (path, error);
    if (listenFd < 0)
        return false;
    if (::pipe2 (wakeFds, O_CLOEXEC) != 0)
    {
        error = "Cannot listen on " + path.string() + ": " + std::strerror (errno) + ".";
        ::close (listenFd);
        listenFd = -1;
        return false;
    }

    running = true;
    acceptThread = std::thread (
        [this]
        {
            pthread_setname_np (pthread_self(), "handle-accept");
            acceptLoop();
        });
    watchThread = std::thread (
        [this]
        {
            pthread_setname_np (pthread_self(), "handle-watch");
            watchLoop();
        });
    return true;
}

void HandleServer::stop()
{
    if (!running.exchange (false))
        return;

    const char byte = 1;
    [[maybe_unused]] auto written = ::write (wakeFds[1], &byte, 1);
    acceptThread.join();
    {
        std::lock_guard lock (watchMutex);
        watchWake.notify_all();
    }
    watchThread.join();
    ::close (listenFd);
    ::close (wakeFds[0]);
    ::close (wakeFds[1]);
    listenFd = wakeFds[0] = wakeFds[1] = -1;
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

        const int fd = protocol::acceptClient (listenFd);
        if (fd < 0)
            continue;

        reapFinishedConnections();
        auto connection = std::make_shared<HandleConnection> (target, fd);
        {
            std::lock_guard lock (connectionsMutex);
            connections.push_back (connection);
        }
        connection->start();
        std::lock_guard lock (watchMutex);
        watchWake.notify_all();
    }
}

// Hands a connection's reading to another of its threads when its reader is stuck in one dispatch.
// It looks only while connections exist, so an idle host does not wake for it.
void HandleServer::watchLoop()
{
    std::unique_lock lock (watchMutex);
    while (running)
    {
        bool any = false;
        {
            std::lock_guard listLock (connectionsMutex);
            for (auto& c : connections)
                c->handOffIfBlocked (handOffAfter);
            any = !connections.empty();
        }
        // A connection that ended gives back its threads, socket and slots here, not only when the
        // next client connects.
        lock.unlock();
        reapFinishedConnections();
        lock.lock();
        if (any)
            watchWake.wait_for (lock, handOffAfter);
        else
            watchWake.wait (lock);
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
        c->joinThreads();
}

} // namespace vel::host
