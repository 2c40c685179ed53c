// Serves handles to user processes: listens on the host socket, opens files on the machine for
// them and carries their device I/O control requests to it (see wire/HandleMessages.h).
//
// Threads, as the machine sees them:
// - publishedDevices, createFile and control run on the connection's own thread;
// - deviceIoControl runs on a pool thread, so a request that blocks in the driver for seconds holds
//   up nothing else; several calls for one file may run at once;
// - cancelIo runs on the connection's thread (a Cancel frame) or on a pool thread (a cancel that
//   arrived before deviceIoControl was called), possibly while other deviceIoControl calls for that
//   file are running;
// - closeFile runs on the connection's thread once its socket ended, after every deviceIoControl
//   call for the file has returned; nothing for that file is called after it;
// - IoRequest::process is the connection's client process: its duplicateEventHandle asks the client
//   over the socket and waits for the answer (at most 2 s, and not at all once the client is gone),
//   so it must be called only from a thread running the request, never from the connection's own;
// - IoRequest::onComplete may run on any thread, inside or after deviceIoControl, cancelIo or
//   closeFile; it only queues the reply and never blocks on the socket or calls back into the machine.
#pragma once

#include "IoTarget.h"

#include <atomic>
#include <filesystem>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vel::host
{

class HandleServer
{
public:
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
    struct Connection;
    class WorkerPool;

    void acceptLoop();
    void serve (const std::shared_ptr<Connection>& connection);
    void serveHandle (const std::shared_ptr<Connection>& connection);
    void dispatchIoctl (const std::shared_ptr<Connection>& connection, std::shared_ptr<IoRequest> request);
    void reapFinishedConnections();

    IoTarget& target;
    std::filesystem::path path;
    std::atomic<bool> running{false};
    int listenFd = -1;
    int wakeFds[2]{-1, -1};
    std::thread acceptThread;
    std::unique_ptr<WorkerPool> pool;
    std::mutex connectionsMutex;
    std::list<std::shared_ptr<Connection>> connections;
};

} // namespace vel::host
