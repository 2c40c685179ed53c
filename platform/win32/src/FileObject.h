// A file handle on a device: one connection to the host's handle server. Requests from any number
// of threads share it.
//
// A request that fits goes into one of the handle's shared request slots (wire/RequestSlots.h) and
// its caller waits on the slot's state word: the host wakes it directly when the driver's dispatch
// returned (an overlapped request then returns at once, as on Windows) or the request completed,
// and the caller copies the output into its own buffer itself. Other requests travel as Ioctl
// frames; the receiver thread hands each reply to its request by tag, copying the reply's bytes
// into the caller's own output buffer, and does the same for a slot's request that completes after
// its caller returned. The receiver also answers the host's questions about handles of this process
// that a request carried.
#pragma once

#include "EventObject.h"

#include "../../wire/RequestSlots.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace vel::win32
{

class FileObject : public KernelObject
{
public:
    // The slots come with the open reply; without them every request travels as a frame.
    FileObject (int connectedSocket, bool overlapped, std::shared_ptr<protocol::SlotRegion> slots);
    ~FileObject() override;

    BOOL ioControl (DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize, LPDWORD bytesReturned,
                    LPOVERLAPPED overlapped);
    BOOL cancel (LPOVERLAPPED overlapped);
    BOOL overlappedResult (LPOVERLAPPED overlapped, LPDWORD bytesTransferred, BOOL wait);

    // A file handle is signalled when one of its requests completes.
    DWORD wait (DWORD milliseconds) override { return completion.wait (milliseconds); }
    int pollDescriptor() const override { return completion.pollDescriptor(); }
    void close() override;

    bool isOverlapped() const { return overlappedHandle; }

private:
    struct Request
    {
        std::uint64_t tag = 0;
        void* output = nullptr;
        DWORD outputSize = 0;
        LPOVERLAPPED overlapped = nullptr;
        HANDLE event = nullptr;
        bool done = false;
        NTSTATUS status = 0;
        ULONG_PTR information = 0;
        int slot = -1;            // the request slot it travels in, -1 for a frame
        bool callerWaits = false; // the caller still watches the slot's state word
    };

    void receiveLoop();
    // The host asks, for a driver referencing a handle from one of our requests, for the eventfd
    // behind it; an event gets a duplicate, anything else a refusal.
    void answerHandleQuery (std::uint64_t queryId, std::uint64_t handleValue);
    // Called with mutex held; returns the event to set once it is released. The output bytes are
    // copied into the caller's buffer, up to its size.
    HANDLE finish (Request& request, NTSTATUS status, ULONG_PTR information, const std::uint8_t* output,
                   std::size_t outputBytes);
    // The same for a request whose slot the host marked done; with mutex held.
    HANDLE finishFromSlot (Request& request);
    // Returns the request's slot to the free ones once it is finished and its caller no longer
    // watches it; with mutex held.
    void releaseSlot (Request& request);
    // Sends the request in its slot and waits for the dispatch (and, unless the caller will not
    // wait, for the completion); false when the request could not be sent.
    bool runInSlot (Request& request, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                    bool asynchronous);

    const int fd;
    const bool overlappedHandle;
    const std::shared_ptr<protocol::SlotRegion> region;
    EventObject completion{true, false};
    std::thread receiver;

    std::mutex mutex;
    std::condition_variable completed;
    std::unordered_map<std::uint64_t, std::shared_ptr<Request>> requests;
    std::uint64_t nextTag = 1;
    std::uint32_t freeSlots = 0; // a bit per slot
    bool closing = false;
    bool broken = false;
    std::atomic<bool> connectionOver{false}; // broken, for callers watching a slot without the mutex

    std::mutex sendMutex;
};

} // namespace vel::win32
