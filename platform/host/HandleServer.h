// Serves handles to user processes: listens on the host socket (wire/HostSocket.h), opens files on
// the machine for them and carries their device I/O control requests to it (wire/HandleMessages.h);
// each connection is a HandleConnection.
//
// Threads, as the machine sees them:
// - publishedDevices, createFile and control run on the connection's first thread;
// - deviceIoControl runs on the connection thread that read the request: a request is dispatched
//   where it was read, so one that the driver completes in its dispatch costs no hand-off between
//   threads. When a dispatch blocks (for longer than handOffAfter, or at once when the driver asks
//   the client about a handle), another thread of the connection takes over reading, so several
//   calls for one file may run at once and a slow one holds up nothing else. A dispatch that
//   starts sees its connection's timer armed for at least handOffAfter ahead, so the server's
//   thread wakes for a dispatch that is really held, and otherwise at most once after a run of
//   requests, never on a period of its own;
// - cancelIo runs on a connection thread (a Cancel frame, or a cancel that overtook its request and
//   is repeated once the request's deviceIoControl returned), possibly while other deviceIoControl
//   calls for that file are running;
// - closeFile runs on a connection thread once its socket ended, after every deviceIoControl call for
//   the file has returned; nothing for that file is called after it;
// - IoRequest::process is the connection's client process: its duplicateEventHandle asks the client
//   over the socket and waits for the answer (at most 2 s, and not at all once the client is gone);
//   it may be called from any thread running the request;
// - IoRequest::onComplete may run on any thread, inside or after deviceIoControl, cancelIo or
//   closeFile; it never blocks on the socket or calls back into the machine.
#pragma once

#include "IoTarget.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vel::host
{

class HandleConnection;

class HandleServer
{
public:
    // How long a dispatch may hold the thread that reads its connection before another thread
    // takes over reading.
    static constexpr auto handOffAfter = std::chrono::milliseconds (5);

    HandleServer (IoTarget& target, std::filesystem::path socketPath);
    ~HandleServer();

    HandleServer (const HandleServer&) = delete;
    HandleServer& operator= (const HandleServer&) = delete;

    // Creates the socket's folder and listens. Refuses when another live host answers on the
    // socket; a socket file nobody answers on is left over from a dead host and is replaced.
    bool start (std::string& error);

    // Closes the listener and every connection: each open file has its pending requests cancelled
    // and is closed, as when its process ends. Must not be called from inside an IoTarget call.
    void stop();

    bool isRunning() const { return running; }
    const std::filesystem::path& socketPath() const { return path; }

private:
    // One thread accepts clients, hands reading over for held dispatches and collects connections
    // that ended; it sleeps until one of those happens or the server stops.
    void serveLoop();
    void accept();
    void handOffHeld (int timer);
    void reapFinishedConnections();

    IoTarget& target;
    std::filesystem::path path;
    std::atomic<bool> running{false};
    int listenFd = -1;
    int pollFd = -1; // epoll: the listener, wakeFd and every connection's hand-off timer
    int wakeFd = -1; // eventfd: the server stops, or a connection finished
    std::thread serveThread;
    std::mutex connectionsMutex;
    std::list<std::shared_ptr<HandleConnection>> connections;
};

} // namespace vel::host
