// A file handle on a device: one connection to the host's handle server. Requests from any number
// of threads share it; the receiver thread hands each reply to its request by tag, copying the
// reply's bytes into the caller's own output buffer. The receiver also answers the host's questions
// about handles of this process that a request carried.
#pragma once

#include "EventObject.h"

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
    FileObject (int connectedSocket, bool overlapped);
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
    };

    void receiveLoop();
    // The host asks, for a driver referencing a handle from one of our requests, for the eventfd
    // behind it; an event gets a duplicate, anything else a refusal.
    void answerHandleQuery (std::uint64_t queryId, std::uint64_t handleValue);
    // Called with mutex held; returns the event to set once it is released.
    HANDLE finish (Request& request, NTSTATUS status, ULONG_PTR information, const std::vector<std::uint8_t>* output);

    const int fd;
    const bool overlappedHandle;
    EventObject completion{true, false};
    std::thread receiver;

    std::mutex mutex;
    std::condition_variable completed;
    std::unordered_map<std::uint64_t, std::shared_ptr<Request>> requests;
    std::uint64_t nextTag = 1;
    bool closing = false;
    bool broken = false;

    std::mutex sendMutex;
};

} // namespace vel::win32
