// What the handle server needs from the machine it serves: the published device interfaces,
// files opened on them and device I/O control requests carried to the driver. The machine
// (platform/host/Machine) implements it; the server (platform/host/HandleServer) speaks for user
// processes over their sockets.
#pragma once

#include <DeviceRecords.h>
#include <wintypes.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vel::kernel
{
struct UserProcess;
}

namespace vel::host
{

using FileId = std::uint64_t;

using PublishedInterface = protocol::PublishedInterface;
using PublishedDevice = protocol::PublishedDevice;

// One device I/O control request in flight. The input is the host's copy of the caller's. The output
// starts as the caller's bytes, so bytes the driver does not write go back unchanged: either the
// host's copy of them, or, for a request that brought its buffers in memory it shares with the host,
// the caller's output itself, as a METHOD_NEITHER request's output is the caller's own memory on
// Windows. onComplete runs exactly once, on whatever thread completes the request.
struct IoRequest
{
    FileId file = 0;
    ULONG controlCode = 0;
    std::uint64_t tag = 0; // the client's name for the request, used to cancel it
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> hostOutput;
    std::span<std::uint8_t> callerOutput;
    std::shared_ptr<const void> callerMemory; // keeps callerOutput mapped until the request has ended

    // Where the driver writes its reply.
    std::span<std::uint8_t> output()
    {
        return callerMemory != nullptr ? callerOutput : std::span<std::uint8_t> (hostOutput);
    }
    // The process that sent the request, which the kernel asks about handles inside it (none for
    // requests that carry no handles or come from the host itself).
    std::shared_ptr<kernel::UserProcess> process;
    std::function<void (IoRequest&, NTSTATUS status, ULONG_PTR information)> onComplete;
};

class IoTarget
{
public:
    virtual ~IoTarget() = default;

    // A snapshot of every device with interfaces (present or not).
    virtual std::vector<PublishedDevice> publishedDevices() = 0;

    // Opens a file on an enabled device interface path; the status is the create IRP's.
    virtual NTSTATUS createFile (const std::wstring& path, FileId& file) = 0;

    // Carries the request to the driver; completion may come before or after this returns.
    virtual void deviceIoControl (std::shared_ptr<IoRequest> request) = 0;

    // Cancels the file's pending request with this tag (every pending request when tag is 0).
    virtual void cancelIo (FileId file, std::uint64_t tag) = 0;

    // Cancels what is pending on the file, then cleans it up and closes it.
    virtual void closeFile (FileId file) = 0;

    // A `velhost ctl` verb with its arguments; the reply is the text to print and the exit code.
    using ControlReply = protocol::ControlReply;
    virtual ControlReply control (const std::vector<std::string>& arguments) = 0;
};

} // namespace vel::host
