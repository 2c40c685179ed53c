// One client connection of the handle server: an enumeration, a control verb, or a handle with its
// requests. See HandleServer.h for which IoTarget calls run on which thread.
//
// A handle's requests are read and dispatched by one thread at a time, the reader. A request the
// driver completes in its dispatch is answered from that thread: a request in a slot by writing the
// slot and waking the waiting caller's futex, an Ioctl frame by its reply frame. When the reader is
// held in a dispatch, reading passes to a spare thread of the connection (or a new one), and the
// held thread becomes a spare once its dispatch returns, so the threads of a connection never
// outnumber its blocked dispatches plus one.
//
// Replies that are frames go through the outbox to the connection's writer thread, so a completion
// never waits on a slow client; once the connection is dead, replies are dropped. While too many
// reply bytes wait for a client that does not read, its connection reads no new requests.
//
// The connection also stands for the client's process while its requests run in the driver: a
// handle the driver references is looked up by asking the client over the same socket. The client
// thread that sent the request is waiting for it, but its receiver thread answers.
#pragma once

#include "../kernel/include/vel/KernelHost.h"
#include "IoTarget.h"

#include <Frame.h>
#include <HandleMessages.h>
#include <RequestSlots.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vel::host
{

class HandleConnection : public kernel::UserProcess, public std::enable_shared_from_this<HandleConnection>
{
public:
    // `serverWake` is an eventfd the connection counts up once it has finished, so that the server
    // collects it at once.
    HandleConnection (IoTarget& target, int socket, int serverWake);
    ~HandleConnection() override;

    HandleConnection (const HandleConnection&) = delete;
    HandleConnection& operator= (const HandleConnection&) = delete;

    // Starts the connection's first thread, which reads its first frame.
    void start();

    // Ends the connection as the client's leaving would (the server stops).
    void shutdown();

    // The hand-off timer fired: passes reading to another thread when the reader has been in one
    // dispatch for longer than `limit`.
    void handOffIfBlocked (std::chrono::steady_clock::duration limit);
    // A timerfd that fires once the reader has been in one dispatch for the server's hand-off time
    // (or up to half as long again), and otherwise at most once after a run of requests. -1 when
    // the system refused one.
    int handOffTimer() const { return heldTimer; }

    bool isFinished() const { return finished.load(); }
    void waitUntilFinished() const { finished.wait (false); }
    // Joins every thread the connection started; only once it is finished.
    void joinThreads();

    int duplicateEventHandle (std::uint64_t handleValue) override;

private:
    enum class Next
    {
        read,     // go on reading
        drop,     // the client broke the protocol: end the connection
        handedOff // this thread is no longer the reader
    };

    void serveFirstFrame();
    void openHandle (const protocol::Frame& first);
    void readerLoop (bool reading);
    bool readRequests(); // true when the connection ended, false when reading was handed off
    Next handleFrame (protocol::Frame& frame);
    Next acceptIoctl (protocol::Frame& frame);
    Next acceptSlot (protocol::Frame& frame);
    bool dispatch (std::shared_ptr<IoRequest> request, int slot); // true while still the reader
    void completeSlot (std::uint32_t index, std::uint64_t tag, NTSTATUS status, ULONG_PTR information,
                       const std::vector<std::uint8_t>* output);
    void endConnection();
    void finish();

    void handOffLocked();
    void post (protocol::Frame frame);
    void markDead();
    void writeLoop();

    void armHeldTimer (std::chrono::steady_clock::time_point due); // with roleMutex held; notArmed disarms

    IoTarget& target;
    const int fd;
    const int serverWake;
    const int heldTimer;
    FileId file = 0;
    std::shared_ptr<protocol::SlotRegion> region;
    const bool lendsPriority; // the client may have its requests served at its threads' priority
    std::atomic<bool> finished{false};

    // Who reads: the reader, spare threads waiting for their turn, the one inside a dispatch.
    std::mutex roleMutex;
    std::condition_variable roleChanged;
    std::vector<std::thread> threads;
    std::thread::id readerThread, inlineThread;
    std::chrono::steady_clock::time_point inlineSince;
    static constexpr auto notArmed = std::chrono::steady_clock::time_point::min();
    std::chrono::steady_clock::time_point heldTimerDue = notArmed; // when the armed timer fires
    int spares = 0;
    bool readerWanted = false;
    bool ending = false;

    std::mutex outMutex;
    std::condition_variable outReady, outDrained;
    std::deque<protocol::Frame> outbox;
    std::size_t queuedBytes = 0;
    std::thread writer;
    bool dead = false;

    static constexpr int unanswered = -2;
    std::condition_variable answered;
    std::unordered_map<std::uint64_t, int> queries; // query id -> descriptor, -1 refused
    std::uint64_t nextQueryId = 1;

    struct Pending
    {
        bool cancelRequested = false;
    };
    struct HostSlot
    {
        bool busy = false;
        bool dispatchReturned = false;
        bool completed = false;
        std::uint64_t tag = 0;
        std::size_t outputSize = 0;
    };
    std::mutex requestMutex;
    std::condition_variable callsDone;
    std::unordered_map<std::uint64_t, Pending> pending;
    std::array<HostSlot, protocol::slotCount> slots{};
    int callsInFlight = 0;
};

} // namespace vel::host
