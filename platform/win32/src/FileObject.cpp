#include "FileObject.h"

#include "../../wire/FrameSocket.h"
#include "../../wire/HandleMessages.h"
#include "../../wire/PayloadCodec.h"
#include "../../wire/RequestSlots.h"
#include "Win32Error.h"
#include "velplatform.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace vel::win32
{

using namespace vel::protocol;

namespace
{
// Internal is read by the caller's threads while our receiver writes it.
std::atomic_ref<ULONG_PTR> internalOf (LPOVERLAPPED overlapped)
{
    return std::atomic_ref<ULONG_PTR> (overlapped->Internal);
}

NTSTATUS statusOf (LPOVERLAPPED overlapped)
{
    return (NTSTATUS) (std::uint32_t) internalOf (overlapped).load (std::memory_order_acquire);
}

// The low bit of hEvent asks Windows not to post to a completion port; it is not part of the handle.
HANDLE eventHandleOf (LPOVERLAPPED overlapped)
{
    return reinterpret_cast<HANDLE> (reinterpret_cast<std::uintptr_t> (overlapped->hEvent) & ~(std::uintptr_t) 1);
}

void setEvent (HANDLE event)
{
    if (auto e = findObjectAs<EventObject> (event))
        e->set();
}

constexpr NTSTATUS statusInvalidHandle = (NTSTATUS) 0xC0000008u;

// Handle values are 32-bit quantities on Windows: a 32-bit process sign-extends its handle into a
// 64-bit field and a 64-bit one zero-extends it, and both must name the same object. Anything with
// other high bits is no handle of ours.
HANDLE handleFromWire (std::uint64_t value)
{
    const auto high = (std::uint32_t) (value >> 32);
    const auto low = (std::uint32_t) value;
    const bool signExtended = high == 0xFFFFFFFFu && (low & 0x80000000u) != 0;
    if (high != 0 && !signExtended)
        return nullptr;
    return reinterpret_cast<HANDLE> ((std::uintptr_t) low);
}

BOOL resultOf (NTSTATUS status)
{
    if (status >= 0)
        return TRUE;
    SetLastError (VelNtStatusToDosError (status));
    return FALSE;
}
} // namespace

FileObject::FileObject (int connectedSocket, bool overlapped, std::shared_ptr<SlotRegion> slots)
    : fd (connectedSocket), overlappedHandle (overlapped), region (std::move (slots))
{
    if (region != nullptr)
        freeSlots = (std::uint32_t) ((1ull << slotCount) - 1);
    receiver = std::thread (
        [this]
        {
            pthread_setname_np (pthread_self(), "file-receiver");
            receiveLoop();
        });
}

FileObject::~FileObject()
{
    close();
    ::close (fd);
}

void FileObject::close()
{
    {
        std::lock_guard lock (mutex);
        closing = true;
    }
    // The server sees the end of the stream and cancels what is pending; our receiver sees it too
    // and aborts every request still waiting here.
    ::shutdown (fd, SHUT_RDWR);
    if (receiver.joinable() && receiver.get_id() != std::this_thread::get_id())
        receiver.join();
}

BOOL FileObject::ioControl (DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD bytesReturned,
                            LPOVERLAPPED overlapped)
{
    if ((in == nullptr && inSize != 0) || (out == nullptr && outSize != 0))
        return fail (ERROR_NOACCESS, FALSE);
    if (inSize > maxIoBufferSize || outSize > maxIoBufferSize)
        return fail (ERROR_INVALID_PARAMETER, FALSE);

    const bool asynchronous = overlappedHandle && overlapped != nullptr;
    auto request = std::make_shared<Request>();
    request->output = out;
    request->outputSize = outSize;

    if (asynchronous)
    {
        request->overlapped = overlapped;
        request->event = eventHandleOf (overlapped);
        overlapped->InternalHigh = 0;
        internalOf (overlapped).store ((ULONG_PTR) statusPending, std::memory_order_release);
        if (request->event != nullptr)
            if (auto e = findObjectAs<EventObject> (request->event))
                e->reset();
    }

    {
        std::lock_guard lock (mutex);
        if (broken || closing)
        {
            if (asynchronous)
                internalOf (overlapped).store ((ULONG_PTR) (std::uint32_t) statusDeviceNotConnected);
            return fail (closing ? ERROR_INVALID_HANDLE : ERROR_DEVICE_NOT_CONNECTED, FALSE);
        }
        request->tag = nextTag++;
        if (freeSlots != 0 && inSize <= slotBufferCapacity && outSize <= slotBufferCapacity)
        {
            request->slot = std::countr_zero (freeSlots);
            request->callerWaits = true;
            freeSlots &= ~(1u << request->slot);
        }
        requests.emplace (request->tag, request);
    }
    completion.reset();

    bool sent;
    if (request->slot >= 0)
        sent = runInSlot (*request, code, in, inSize, out, outSize, asynchronous);
    else
    {
        std::lock_guard lock (sendMutex);
        sent = sendFrame (fd, encodeIoctl (request->tag, code, in, inSize, out, outSize));
    }

    if (!sent)
    {
        // The receiver notices the broken socket too; whoever comes first finishes the request.
        HANDLE event = nullptr;
        {
            std::lock_guard lock (mutex);
            request->callerWaits = false;
            if (!request->done)
            {
                requests.erase (request->tag);
                event = finish (*request, statusDeviceNotConnected, 0, nullptr, 0);
            }
        }
        completed.notify_all();
        setEvent (event);
    }

    if (asynchronous)
    {
        if (!sent)
            return resultOf (statusOf (overlapped));
        return fail (ERROR_IO_PENDING, FALSE);
    }

    std::unique_lock lock (mutex);
    completed.wait (lock, [&] { return request->done; });
    if (bytesReturned != nullptr)
        *bytesReturned = (DWORD) request->information;
    if (overlapped != nullptr)
    {
        overlapped->InternalHigh = request->information;
        overlapped->Internal = (ULONG_PTR) (std::uint32_t) request->status;
    }
    return resultOf (request->status);
}

namespace
{
std::uint32_t realTimePriorityOfThisThread()
{
    int policy = SCHED_OTHER;
    sched_param parameter{};
    if (::pthread_getschedparam (::pthread_self(), &policy, &parameter) != 0)
        return 0;
    return policy == SCHED_FIFO || policy == SCHED_RR ? (std::uint32_t) parameter.sched_priority : 0;
}
} // namespace

bool FileObject::runInSlot (Request& request, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                            bool asynchronous)
{
    const auto index = (std::uint32_t) request.slot;
    auto& header = region->header (index);
    header.controlCode = code;
    header.inputSize = inSize;
    header.outputSize = outSize;
    header.tag = request.tag;
    header.callerPriority = realTimePriorityOfThisThread();
    if (inSize > 0)
        std::memcpy (region->input (index), in, inSize);
    // The driver sees the caller's own bytes in the output, and what it does not write stays so.
    if (outSize > 0)
        std::memcpy (region->output (index), out, outSize);
    header.state.store (slotSubmitted, std::memory_order_release);

    std::uint8_t payload[4];
    const auto size = encodeSlot (index, payload);
    {
        std::lock_guard lock (sendMutex);
        if (!sendSmallFrame (fd, FrameType::slot, payload, size))
            return false;
    }

    // The dispatch runs in the host as it would in this thread on Windows. An overlapped caller goes
    // on once it returned; everyone else waits for the completion. The receiver ends the wait with
    // slotAborted when the connection ends.
    for (;;)
    {
        const auto state = header.state.load (std::memory_order_acquire);
        if (state == slotDone || state == slotAborted || (state == slotPending && asynchronous) ||
            connectionOver.load (std::memory_order_acquire))
            break;
        waitOnWord (header.state, state);
    }

    HANDLE event = nullptr;
    {
        std::lock_guard lock (mutex);
        request.callerWaits = false;
        if (!request.done && header.state.load (std::memory_order_acquire) == slotDone)
        {
            requests.erase (request.tag);
            event = finishFromSlot (request);
        }
        releaseSlot (request);
    }
    completed.notify_all();
    setEvent (event);
    return true;
}

HANDLE FileObject::finishFromSlot (Request& request)
{
    const auto& header = region->header ((std::uint32_t) request.slot);
    return finish (request, header.status, (ULONG_PTR) header.information,
                   region->output ((std::uint32_t) request.slot), request.outputSize);
}

void FileObject::releaseSlot (Request& request)
{
    if (request.slot >= 0 && request.done && !request.callerWaits)
    {
        freeSlots |= 1u << request.slot;
        request.slot = -1;
    }
}

HANDLE FileObject::finish (Request& request, NTSTATUS status, ULONG_PTR information, const std::uint8_t* output,
                           std::size_t outputBytes)
{
    // Only the bytes the reply carries are copied back; the rest of the caller's buffer stays as it was.
    if (output != nullptr && request.output != nullptr && outputBytes > 0)
        std::memcpy (request.output, output, std::min<std::size_t> (outputBytes, request.outputSize));

    request.done = true;
    request.status = status;
    request.information = information;

    HANDLE event = nullptr;
    if (request.overlapped != nullptr)
    {
        request.overlapped->InternalHigh = information;
        internalOf (request.overlapped).store ((ULONG_PTR) (std::uint32_t) status, std::memory_order_release);
        event = request.event;
    }
    completion.set();
    return event;
}

void FileObject::receiveLoop()
{
    for (;;)
    {
        // The wait is a poll for input alone: the socket's other wake-ups, such as the room the
        // host makes each time it reads a request our callers sent, would otherwise wake this thread
        // for nothing, two or three times a period while the link streams.
        pollfd readable{fd, POLLIN, 0};
        if (::poll (&readable, 1, -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }
        Frame frame;
        if (readFrame (fd, frame) != ReadResult::ok)
            break;
        if (frame.type == FrameType::handleQuery)
        {
            auto query = decodeHandleQuery (frame);
            if (!query)
                break;
            answerHandleQuery (query->queryId, query->handleValue);
            continue;
        }
        if (frame.type == FrameType::slotCompleted)
        {
            auto completion = decodeSlotCompleted (frame);
            if (!completion)
                break;
            // The caller of an overlapped request left when its dispatch returned; a caller that
            // still waits finishes its request itself.
            HANDLE event = nullptr;
            {
                std::lock_guard lock (mutex);
                auto it = requests.find (completion->tag);
                if (it == requests.end() || it->second->callerWaits || it->second->slot != (int) completion->index ||
                    region->header (completion->index).state.load (std::memory_order_acquire) != slotDone)
                    continue;
                auto request = std::move (it->second);
                requests.erase (it);
                event = finishFromSlot (*request);
                releaseSlot (*request);
            }
            completed.notify_all();
            setEvent (event);
            continue;
        }
        auto reply = decodeIoctlReply (frame);
        if (!reply)
            break;

        HANDLE event = nullptr;
        {
            std::lock_guard lock (mutex);
            auto it = requests.find (reply->tag);
            if (it == requests.end())
                continue;
            auto request = std::move (it->second);
            requests.erase (it);
            event = finish (*request, reply->status, (ULONG_PTR) reply->information, reply->output.data(),
                            reply->output.size());
        }
        completed.notify_all();
        setEvent (event);
    }

    // The connection is over: a closed handle aborts what it had in flight, a lost host fails it.
    // Callers waiting on a slot's state word are woken with slotAborted; the slots are never used
    // again, so whatever the host may still write there reaches no one.
    std::vector<HANDLE> events;
    std::vector<std::uint32_t> abortedSlots;
    {
        std::lock_guard lock (mutex);
        broken = true;
        connectionOver.store (true, std::memory_order_release);
        const NTSTATUS status = closing ? statusCancelled : statusDeviceNotConnected;
        for (auto& [tag, request] : requests)
        {
            if (auto event = finish (*request, status, 0, nullptr, 0))
                events.push_back (event);
            if (request->slot >= 0)
            {
                auto expected = region->header ((std::uint32_t) request->slot).state.load();
                while (
                    expected != slotDone && expected != slotAborted &&
                    !region->header ((std::uint32_t) request->slot).state.compare_exchange_weak (expected, slotAborted))
                {
                }
                abortedSlots.push_back ((std::uint32_t) request->slot);
            }
        }
        requests.clear();
    }
    for (auto index : abortedSlots)
        wakeWord (region->header (index).state);
    completed.notify_all();
    for (auto event : events)
        setEvent (event);
}

void FileObject::answerHandleQuery (std::uint64_t queryId, std::uint64_t handleValue)
{
    // Only events can be handed to the driver; the object stays alive (and its descriptor open)
    // while we send, even if another thread closes the handle meanwhile.
    auto event = findObjectAs<EventObject> (handleFromWire (handleValue));
    auto answer = event != nullptr ? encodeHandleAnswer (queryId, statusSuccess, event->descriptor())
                                   : encodeHandleAnswer (queryId, statusInvalidHandle);
    std::lock_guard lock (sendMutex);
    sendFrame (fd, answer);
}

BOOL FileObject::cancel (LPOVERLAPPED overlapped)
{
    std::vector<std::uint64_t> tags;
    {
        std::lock_guard lock (mutex);
        for (auto& [tag, request] : requests)
            if (overlapped == nullptr || request->overlapped == overlapped)
                tags.push_back (tag);
    }
    if (tags.empty())
        return fail (ERROR_NOT_FOUND, FALSE);
    if (overlapped == nullptr)
        tags.assign (1, 0);

    std::lock_guard lock (sendMutex);
    for (auto tag : tags)
    {
        Writer w;
        w.u64 (tag);
        sendFrame (fd, Frame (FrameType::cancel, std::move (w.bytes)));
    }
    return TRUE;
}

BOOL FileObject::overlappedResult (LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait)
{
    if (statusOf (overlapped) == statusPending)
    {
        if (!wait)
            return fail (ERROR_IO_INCOMPLETE, FALSE);

        {
            std::unique_lock lock (mutex);
            completed.wait (lock, [&] { return statusOf (overlapped) != statusPending; });
        }

        // Windows waits on the event here, which consumes an auto-reset one; do the same without
        // risking a hang when someone else took the signal first.
        if (auto event = findObjectAs<EventObject> (eventHandleOf (overlapped)))
            event->wait (0);
    }

    if (bytesTransferred != nullptr)
        *bytesTransferred = (DWORD) overlapped->InternalHigh;
    return resultOf (statusOf (overlapped));
}

} // namespace vel::win32
