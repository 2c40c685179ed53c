#include "HandleConnection.h"
#include "HandleServer.h"

#include <AudioProcessor.h>
#include <DeviceSelection.h>
#include <FrameSocket.h>
#include <PayloadCodec.h>
#include <RealTimePriorities.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

namespace vel::host
{

using namespace vel::protocol;

namespace
{
// A client may keep this many requests in flight on one handle; beyond it requests fail at once
// instead of letting one process queue unbounded work in the host.
constexpr std::size_t maxPendingPerHandle = 1024;
// How long a driver's handle reference waits for the client to answer. The client's receiver
// answers at once; only a wedged or hostile client makes the driver wait this long.
constexpr auto handleQueryTimeout = std::chrono::seconds (2);
// Replies waiting for a client that does not read them: beyond this the connection reads no more
// requests until the client catches up, so a wedged client holds only this much of the host.
constexpr std::size_t maxQueuedReplyBytes = 16u << 20;

void logDroppedConnection (const char* why)
{
    std::fprintf (stderr, "velhost: closed a client connection: %s\n", why);
}

// The highest priority a client's thread may lend the thread that serves its request: what a
// time-critical thread of the client gets, and no more.
constexpr auto maxLentPriority = (std::uint32_t) platform::timeCriticalPriority;

// Whether the peer of a socket runs as this host's user (or as root): only such a client may have
// its requests served at real-time priority, which it may use itself anyway.
bool peerMayLendPriority (int socket)
{
    ucred peer{};
    socklen_t size = sizeof (peer);
    if (::getsockopt (socket, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0)
        return false;
    return peer.uid == 0 || peer.uid == ::getuid();
}

// Serves from now on at the priority a request's caller lent (0: as an ordinary thread), as a
// dispatch routine runs in its caller's thread on Windows: an audio application's request is not
// held up by the machine's other work, and the application, woken by the reply, does not preempt
// the thread that is about to go back to waiting. At real-time priority it also keeps to the audio
// processor, where the caller waits for it, and stays there when it next serves an ordinary caller
// (the same client's status polls, between its audio requests): moving a thread between
// processors and back costs more than the ordinary request itself. Changed only when a request
// asks for another; a system that refuses real-time scheduling is not asked again by this thread.
void serveAt (std::uint32_t priority)
{
    thread_local std::uint32_t current = 0;
    thread_local bool refused = false, kept = false;
    if (priority == current || (refused && priority > 0))
        return;
    sched_param parameter{};
    parameter.sched_priority = (int) priority;
    if (::pthread_setschedparam (::pthread_self(), priority > 0 ? SCHED_FIFO : SCHED_OTHER, &parameter) != 0)
    {
        refused = true;
        return;
    }
    if (priority > 0 && !kept)
        kept = platform::keepToAudioProcessor (::pthread_self(), true);
    current = priority;
}

// The client writes the slot whenever it likes: each field is read once, into our own copy.
template <typename T> T readOnce (const T& field)
{
    return *static_cast<const volatile T*> (&field);
}

// A METHOD_NEITHER request's output is the caller's own memory on Windows, and a driver writes its
// reply there expecting the caller to change it meanwhile. Kernel streaming is the exception: it
// reads its requests' output (a property's value) and, as ks.sys, works on a captured copy.
bool repliesInCallersMemory (ULONG controlCode)
{
    const auto method = controlCode & 3u;
    const auto deviceType = controlCode >> 16;
    return method == METHOD_NEITHER && deviceType != FILE_DEVICE_KS;
}

} // namespace

HandleConnection::HandleConnection (IoTarget& t, int socket, int wake)
    : target (t), fd (socket), serverWake (wake),
      heldTimer (::timerfd_create (CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)), lendsPriority (peerMayLendPriority (socket))
{
}

HandleConnection::~HandleConnection()
{
    ::close (fd);
    if (heldTimer >= 0)
        ::close (heldTimer);
}

void HandleConnection::start()
{
    std::lock_guard lock (roleMutex);
    threads.emplace_back (
        [self = shared_from_this()]
        {
            pthread_setname_np (pthread_self(), "handle-io");
            self->serveFirstFrame();
        });
}

void HandleConnection::shutdown()
{
    ::shutdown (fd, SHUT_RDWR);
}

void HandleConnection::joinThreads()
{
    std::vector<std::thread> all;
    {
        std::lock_guard lock (roleMutex);
        all.swap (threads);
    }
    for (auto& t : all)
        t.join();
}

//==============================================================================
// The first frame decides what the connection is.

void HandleConnection::serveFirstFrame()
{
    Frame first;
    const auto result = readFrame (fd, first);

    if (result == ReadResult::malformed)
        logDroppedConnection ("malformed first frame");

    if (result == ReadResult::ok)
    {
        switch (first.type)
        {
            case FrameType::enumerate:
                if (auto request = decodeEnumRequest (first))
                    sendFrame (fd, encodeDeviceList (selectDevices (target.publishedDevices(), *request)));
                else
                    logDroppedConnection ("malformed enumeration request");
                break;

            case FrameType::control:
                if (auto arguments = decodeControl (first))
                    sendFrame (fd, encodeControlReply (target.control (*arguments)));
                else
                    logDroppedConnection ("malformed control request");
                break;

            case FrameType::open:
                openHandle (first);
                return;

            default:
                logDroppedConnection ("unexpected first frame");
                break;
        }
    }
    finish();
}

void HandleConnection::openHandle (const Frame& first)
{
    Reader reader (first.payload);
    std::wstring filePath;
    if (!reader.wstring (filePath) || !reader.atEnd())
    {
        logDroppedConnection ("malformed open request");
        finish();
        return;
    }

    const NTSTATUS status = target.createFile (filePath, file);
    Writer replyBytes;
    replyBytes.i32 (status);
    Frame reply (FrameType::openReply, std::move (replyBytes.bytes));
    // The handle's request slots travel with the reply; without them (no memory for them) every
    // request takes the socket.
    if (status >= 0)
        if ((region = SlotRegion::create()) != nullptr)
            if (const int copy = ::fcntl (region->descriptor(), F_DUPFD_CLOEXEC, 0); copy >= 0)
                reply.descriptors.push_back (copy);

    const bool told = sendFrame (fd, reply);
    if (status < 0)
    {
        finish();
        return;
    }
    if (!told)
    {
        target.closeFile (file);
        finish();
        return;
    }

    writer = std::thread (
        [this]
        {
            pthread_setname_np (pthread_self(), "handle-reply");
            writeLoop();
        });
    {
        std::lock_guard lock (roleMutex);
        readerThread = std::this_thread::get_id();
    }
    readerLoop (true);
}

//==============================================================================
// Reading and handing reading over

void HandleConnection::readerLoop (bool reading)
{
    for (;;)
    {
        if (!reading)
        {
            std::unique_lock lock (roleMutex);
            ++spares;
            roleChanged.wait (lock, [this] { return readerWanted || ending; });
            --spares;
            if (ending)
                return;
            readerWanted = false;
            readerThread = std::this_thread::get_id();
        }
        if (readRequests())
        {
            endConnection();
            return;
        }
        reading = false;
    }
}

void HandleConnection::handOffIfBlocked (std::chrono::steady_clock::duration limit)
{
    std::lock_guard lock (roleMutex);
    const auto now = std::chrono::steady_clock::now();
    if (now < heldTimerDue)
        return; // an expiry from before the timer was moved on
    heldTimerDue = notArmed;
    if (ending || inlineThread == std::thread::id() || inlineThread != readerThread)
        return;
    if (now - inlineSince >= limit)
        handOffLocked();
    else // not reached while each dispatch moves the timer on; a held dispatch never goes unwatched
        armHeldTimer (inlineSince + limit);
}

void HandleConnection::handOffLocked()
{
    readerThread = {};
    if (ending)
        return;
    if (spares > 0)
    {
        readerWanted = true;
        roleChanged.notify_one();
        return;
    }
    threads.emplace_back (
        [self = shared_from_this()]
        {
            pthread_setname_np (pthread_self(), "handle-io");
            {
                std::lock_guard lock (self->roleMutex);
                self->readerThread = std::this_thread::get_id();
            }
            self->readerLoop (true);
        });
}

bool HandleConnection::readRequests()
{
    for (;;)
    {
        {
            std::unique_lock lock (outMutex);
            outDrained.wait (lock, [this] { return dead || queuedBytes <= maxQueuedReplyBytes; });
        }
        Frame frame;
        const auto result = readFrame (fd, frame, smallestHandleRequest);
        if (result != ReadResult::ok)
        {
            if (result == ReadResult::malformed)
                logDroppedConnection ("malformed frame");
            return true;
        }
        switch (handleFrame (frame))
        {
            case Next::read:
                break;
            case Next::drop:
                return true;
            case Next::handedOff:
                return false;
        }
    }
}

HandleConnection::Next HandleConnection::handleFrame (Frame& frame)
{
    switch (frame.type)
    {
        case FrameType::ioctl:
            return acceptIoctl (frame);

        case FrameType::slot:
            return acceptSlot (frame);

        case FrameType::cancel:
        {
            Reader reader (frame.payload);
            std::uint64_t tag = 0;
            if (!reader.u64 (tag) || !reader.atEnd())
            {
                logDroppedConnection ("malformed cancel");
                return Next::drop;
            }
            {
                std::lock_guard lock (requestMutex);
                for (auto& [pendingTag, state] : pending)
                    if (tag == 0 || pendingTag == tag)
                        state.cancelRequested = true;
            }
            target.cancelIo (file, tag);
            return Next::read;
        }

        case FrameType::handleAnswer:
        {
            auto answer = decodeHandleAnswer (frame);
            if (!answer)
            {
                logDroppedConnection ("malformed handle answer");
                return Next::drop;
            }
            // An answer nobody waits for any more (timed out, or forged) only has its descriptor closed.
            {
                std::lock_guard lock (outMutex);
                auto it = queries.find (answer->queryId);
                if (it != queries.end() && it->second == unanswered)
                {
                    it->second = answer->descriptor >= 0 ? answer->descriptor : -1;
                    answered.notify_all();
                    return Next::read;
                }
            }
            if (answer->descriptor >= 0)
                ::close (answer->descriptor);
            return Next::read;
        }

        default:
            logDroppedConnection ("unexpected frame on a handle");
            return Next::drop;
    }
}

//==============================================================================
// Requests

HandleConnection::Next HandleConnection::acceptIoctl (Frame& frame)
{
    auto decoded = decodeIoctl (frame);
    if (!decoded)
    {
        logDroppedConnection ("malformed request");
        return Next::drop;
    }

    auto request = std::make_shared<IoRequest>();
    request->file = file;
    request->controlCode = decoded->controlCode;
    request->tag = decoded->tag;
    request->input = std::move (decoded->input);
    request->hostOutput = std::move (decoded->output);
    request->process = shared_from_this();

    bool duplicate = false, full = false;
    {
        std::lock_guard lock (requestMutex);
        duplicate = pending.count (request->tag) != 0;
        full = pending.size() >= maxPendingPerHandle;
        if (!duplicate && !full)
        {
            pending.emplace (request->tag, Pending{});
            ++callsInFlight;
        }
    }
    if (duplicate)
    {
        logDroppedConnection ("a request reused the tag of one in flight");
        return Next::drop;
    }
    if (full)
    {
        post (encodeIoctlReply ({request->tag, statusInsufficientResources, 0, {}}));
        return Next::read;
    }

    const auto outputSize = request->hostOutput.size();
    request->onComplete =
        [self = shared_from_this(), outputSize] (IoRequest& done, NTSTATUS status, ULONG_PTR information)
    {
        {
            std::lock_guard lock (self->requestMutex);
            self->pending.erase (done.tag);
        }
        IoctlReply reply{done.tag, status, (std::uint64_t) information, std::move (done.hostOutput)};
        // The caller's buffer is only as long as it said; the driver cannot grow it.
        if (reply.output.size() > outputSize)
            reply.output.resize (outputSize);
        self->post (encodeIoctlReply (reply));
    };
    return dispatch (std::move (request), -1) ? Next::read : Next::handedOff;
}

HandleConnection::Next HandleConnection::acceptSlot (Frame& frame)
{
    const auto index = decodeSlot (frame);
    if (!index || region == nullptr)
    {
        logDroppedConnection ("malformed slot request");
        return Next::drop;
    }

    const auto& header = region->header (*index);
    const auto tag = readOnce (header.tag);
    const auto controlCode = readOnce (header.controlCode);
    const auto inputSize = readOnce (header.inputSize);
    const auto outputSize = readOnce (header.outputSize);
    const auto callerPriority = readOnce (header.callerPriority);
    if (tag == 0 || inputSize > slotBufferCapacity || outputSize > slotBufferCapacity)
    {
        logDroppedConnection ("malformed slot request");
        return Next::drop;
    }

    bool busy = false, duplicate = false, full = false;
    {
        std::lock_guard lock (requestMutex);
        busy = slots[*index].busy;
        duplicate = pending.count (tag) != 0;
        full = pending.size() >= maxPendingPerHandle;
        if (!busy && !duplicate)
            slots[*index] = {true, false, false, tag, full ? 0 : outputSize};
        if (!busy && !duplicate && !full)
        {
            pending.emplace (tag, Pending{});
            ++callsInFlight;
        }
    }
    if (busy || duplicate)
    {
        logDroppedConnection (busy ? "a request reused a slot in use" : "a request reused the tag of one in flight");
        return Next::drop;
    }
    if (full)
    {
        completeSlot (*index, tag, statusInsufficientResources, 0, nullptr);
        return Next::read;
    }

    // The driver reads the host's own copy of the input, so nothing the client writes meanwhile
    // reaches it. It writes its reply into the caller's output in the slot, where a METHOD_NEITHER
    // reply lands on Windows, except where the host's kernel streaming reads its requests' output:
    // ks.sys captures those first.
    auto request = std::make_shared<IoRequest>();
    request->file = file;
    request->controlCode = controlCode;
    request->tag = tag;
    request->input.assign (region->input (*index), region->input (*index) + inputSize);
    if (repliesInCallersMemory (controlCode))
    {
        request->callerOutput = {region->output (*index), outputSize};
        request->callerMemory = region;
    }
    else
        request->hostOutput.assign (region->output (*index), region->output (*index) + outputSize);
    request->process = shared_from_this();
    request->onComplete =
        [self = shared_from_this(), index = *index] (IoRequest& done, NTSTATUS status, ULONG_PTR information)
    { self->completeSlot (index, done.tag, status, information, &done.hostOutput); };
    serveAt (lendsPriority ? std::min (callerPriority, maxLentPriority) : 0);
    return dispatch (std::move (request), (int) *index) ? Next::read : Next::handedOff;
}

void HandleConnection::armHeldTimer (std::chrono::steady_clock::time_point due)
{
    heldTimerDue = due;
    itimerspec when{}; // all zero: disarmed
    if (due != notArmed)
    {
        const auto at = std::chrono::duration_cast<std::chrono::nanoseconds> (due.time_since_epoch()).count();
        when.it_value.tv_sec = (time_t) (at / 1000000000);
        when.it_value.tv_nsec = (long) (at % 1000000000);
    }
    // steady_clock is CLOCK_MONOTONIC, the timer's clock.
    ::timerfd_settime (heldTimer, TFD_TIMER_ABSTIME, &when, nullptr);
}

bool HandleConnection::dispatch (std::shared_ptr<IoRequest> request, int slot)
{
    const auto tag = request->tag;
    bool alone = false;
    {
        std::lock_guard lock (roleMutex);
        const auto now = std::chrono::steady_clock::now();
        // While requests follow each other within the hand-off time (an audio link's, a few a
        // period), the timer stays armed across them and is moved on only when it would fire
        // before this dispatch has run for the hand-off time: one timer call a period instead of
        // two a request, and no wake-up of the server. A request that comes alone (a status poll)
        // disarms it again when it returns, so an idle client wakes nobody.
        alone = now - inlineSince >= HandleServer::handOffAfter;
        inlineThread = std::this_thread::get_id();
        inlineSince = now;
        if (heldTimerDue < now + HandleServer::handOffAfter)
            armHeldTimer (now + HandleServer::handOffAfter * 3 / 2);
    }

    target.deviceIoControl (std::move (request));

    // A caller of an overlapped request waits only for the dispatch: tell it the request is pending.
    if (slot >= 0)
    {
        auto& state = region->header ((std::uint32_t) slot).state;
        bool nowPending = false;
        {
            std::lock_guard lock (requestMutex);
            // Once completed, the slot may carry the client's next request already.
            auto& s = slots[(std::size_t) slot];
            if (s.tag == tag)
                s.dispatchReturned = true;
            if (s.tag == tag && !s.completed)
            {
                state.store (slotPending, std::memory_order_release);
                nowPending = true;
            }
        }
        if (nowPending)
            wakeWord (state);
    }

    // A Cancel that overtook the request (read by another thread while this dispatch had not reached
    // the driver) found nothing to cancel there; repeat it now.
    bool cancelNow = false;
    {
        std::lock_guard lock (requestMutex);
        if (auto it = pending.find (tag); it != pending.end())
            cancelNow = it->second.cancelRequested;
    }
    if (cancelNow)
        target.cancelIo (file, tag);

    {
        std::lock_guard lock (requestMutex);
        if (--callsInFlight == 0)
            callsDone.notify_all();
    }

    std::lock_guard lock (roleMutex);
    // A reader that took over after a hand-off may be in a dispatch of its own, on the same timer.
    if (inlineThread == std::this_thread::get_id())
    {
        inlineThread = {};
        if (alone)
            armHeldTimer (notArmed);
    }
    return readerThread == std::this_thread::get_id();
}

void HandleConnection::completeSlot (std::uint32_t index, std::uint64_t tag, NTSTATUS status, ULONG_PTR information,
                                     const std::vector<std::uint8_t>* output)
{
    auto& header = region->header (index);
    std::size_t capacity = 0;
    {
        std::lock_guard lock (requestMutex);
        capacity = slots[index].outputSize;
    }
    // Only as many bytes as the caller's buffer holds; the driver cannot grow it.
    if (output != nullptr && !output->empty())
        std::memcpy (region->output (index), output->data(), std::min (output->size(), capacity));
    header.status = status;
    header.information = information;

    bool announce = false;
    {
        std::lock_guard lock (requestMutex);
        pending.erase (tag);
        auto& s = slots[index];
        s.completed = true;
        s.busy = false;
        announce = s.dispatchReturned;
    }
    // Once the connection is dead (the client left, or the host stops) no completion reaches the
    // client, as no reply frame does: it sees the end of the connection and fails what it waits for.
    {
        std::lock_guard lock (outMutex);
        if (dead)
            return;
    }
    header.state.store (slotDone, std::memory_order_release);
    wakeWord (header.state);
    // An overlapped caller has returned from DeviceIoControl by now: its receiver finishes the request.
    if (announce)
        post (encodeSlotCompleted ({index, tag}));
}

//==============================================================================
// The end of a connection

void HandleConnection::endConnection()
{
    {
        std::lock_guard lock (roleMutex);
        ending = true;
        readerThread = {};
        roleChanged.notify_all();
    }
    // The client is gone (closed its handle, died) or we are stopping: no reply can reach it any
    // more. Calls still inside the driver finish first, so closeFile sees every request it must cancel.
    markDead();
    {
        std::unique_lock lock (requestMutex);
        callsDone.wait (lock, [&] { return callsInFlight == 0; });
    }
    target.closeFile (file);
    writer.join();
    finish();
}

void HandleConnection::finish()
{
    // The client sees the end now; the descriptor itself stays open until the connection is
    // destroyed, so shutdown() never reaches a number that was reused meanwhile.
    ::shutdown (fd, SHUT_RDWR);
    {
        std::lock_guard lock (roleMutex);
        ending = true;
        roleChanged.notify_all();
    }
    finished = true;
    finished.notify_all();
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write (serverWake, &one, sizeof (one));
}

//==============================================================================
// Replies, and questions to the client

int HandleConnection::duplicateEventHandle (std::uint64_t handleValue)
{
    // The answer comes in on this connection: if this thread is its reader, someone else must read.
    {
        std::lock_guard lock (roleMutex);
        if (readerThread == std::this_thread::get_id())
            handOffLocked();
    }

    std::unique_lock lock (outMutex);
    if (dead)
        return -1;
    const auto id = nextQueryId++;
    queries.emplace (id, unanswered);
    auto query = encodeHandleQuery ({id, handleValue});
    queuedBytes += query.payload.size();
    outbox.push_back (std::move (query));
    outReady.notify_one();

    answered.wait_for (lock, handleQueryTimeout, [&] { return dead || queries[id] != unanswered; });
    const int descriptor = queries[id];
    queries.erase (id);
    return descriptor >= 0 ? descriptor : -1;
}

void HandleConnection::post (Frame frame)
{
    {
        std::lock_guard lock (outMutex);
        if (dead)
            return;
        queuedBytes += frame.payload.size();
        outbox.push_back (std::move (frame));
    }
    outReady.notify_one();
}

void HandleConnection::markDead()
{
    {
        std::lock_guard lock (outMutex);
        dead = true;
        outbox.clear();
        queuedBytes = 0;
    }
    outReady.notify_all();
    outDrained.notify_all();
    answered.notify_all();
}

void HandleConnection::writeLoop()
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
        queuedBytes -= std::min (queuedBytes, frame.payload.size());
        outDrained.notify_all();
        if (!sent)
        {
            // The reader sees the same broken socket and ends the connection.
            dead = true;
            outbox.clear();
            queuedBytes = 0;
            answered.notify_all();
            return;
        }
    }
}

} // namespace vel::host
