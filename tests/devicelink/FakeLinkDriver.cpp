/*
 * A scripted link driver for the tests. It publishes one device, accepts only the control path
 * derived from that device's interface, and answers device command and audio channel requests from
 * in-memory state kept under one mutex. Each audio channel request appends its opcode and wakes
 * waitFor. Attach takes the client's event descriptor; pushCapture and signalClient later write to
 * it, and the client's next read pops one queued capture block. Guard requests stay pending until
 * cancelIo or closeFile completes them as cancelled.
 */
#include "FakeLinkDriver.h"

#include <vel/channel/Channel.h>

#include <algorithm>
#include <unistd.h>
#include <vel/KernelHost.h>

namespace vel::testing
{

using namespace vel::channel;

namespace
{
constexpr NTSTATUS success = 0;
constexpr NTSTATUS unsuccessful = (NTSTATUS) 0xC0000001u;
constexpr NTSTATUS cancelled = (NTSTATUS) 0xC0000120u;
const std::wstring prefix = L"\\\\?\\USB#VID_20B1&PID_30D1#5&1a2b3c4d&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}";

// True when every byte of the range from `from` on is zero.
template <typename Bytes> bool zeroFrom (const Bytes& bytes, std::size_t from)
{
    // A start at or past the end counts as all zero, so a record filled exactly to its end passes.
    return from >= bytes.size() || std::all_of (bytes.begin() + (std::ptrdiff_t) from, bytes.end(), [] (auto b) { return b == 0; });
}
} // namespace

// The descriptor duplicated at attach is owned here and closed once, either here or when a later
// attach replaces it.
FakeLinkDriver::~FakeLinkDriver()
{
    if (eventDescriptor >= 0)
        ::close (eventDescriptor);
}

std::vector<host::PublishedDevice> FakeLinkDriver::publishedDevices()
{
    return {{L"USB\\VID_20B1&PID_30D1\\5&1A2B3C4D&0&1",
             L"veltaro-qtn42-service",
             L"Vel Taro K1",
             {L"USB\\VID_20B1&PID_30D1"},
             true,
             {{KSCATEGORY_AUDIO, prefix + L"\\global", true}}}};
}

NTSTATUS FakeLinkDriver::createFile (const std::wstring& path, host::FileId& file)
{
    // Any other path fails with a non-success status. Ids count up from nextFile, so each
    // successful open gets a new one.
    if (path != prefix + L"\\xmosctl")
        return (NTSTATUS) 0xC0000034u;
    std::lock_guard lock (mutex);
    file = nextFile++;
    return success;
}

void FakeLinkDriver::deviceIoControl (std::shared_ptr<host::IoRequest> request)
{
    auto& in = request->input;
    const auto out = request->output();
    NTSTATUS status = success;

    if (request->controlCode == IOCTL_DEVICE_COMMAND && in.size() >= 8 && out.size() >= 32)
    {
        std::lock_guard lock (mutex);
        // GET_STATUS is answered with the 48000 rate and the current release flag. Other device
        // commands complete with success and an untouched reply.
        if (readU32 (in.data(), commandRequest::subCode) == GET_STATUS)
        {
            writeU32 (out.data(), status::rate, 48000);
            writeU32 (out.data(), status::release, release);
        }
    }
    else if (request->controlCode == IOCTL_AUDIO_CHANNEL && in.size() >= 16)
    {
        const auto opcode = readU32 (in.data(), linkRequest::opcode);
        // The opcode is recorded and waiters are woken before the request is handled. This lets
        // waitFor see a request even when it stays pending, as a guard does.
        std::unique_lock lock (mutex);
        opcodes.push_back (opcode);
        changed.notify_all();
        switch (opcode)
        {
            case AUDIO_ATTACH:
            {
                // The mutex is dropped while the event handle is duplicated from the requesting
                // process, then taken again. A request with no process leaves the descriptor at -1
                // and attachHadEvent false.
                lock.unlock();
                const int descriptor =
                    request->process ? request->process->duplicateEventHandle (readU64 (in.data(), attachRequest::eventHandle))
                                     : -1;
                lock.lock();
                if (eventDescriptor >= 0)
                    ::close (eventDescriptor);
                eventDescriptor = descriptor;
                attachHadEvent = descriptor >= 0;
                // The last field of the reply is 128, a value the client must not take as its
                // period.
                writeAttachReply (out.data(), {0x1234, 48000, linkBitsPerSample, linkChannels, 128});
                break;
            }
            case AUDIO_GUARD:
                // The guard is kept by tag without being completed. The early return skips
                // onComplete, so the request stays pending until cancelIo.
                guards[request->tag] = request;
                return;
            case AUDIO_READ:
                // Everything past the request header and the whole reply buffer must arrive
                // zeroed. Anything else counts in recordsNotClean.
                if (!zeroFrom (in, linkRequest::bytes) || !zeroFrom (out, 0))
                    ++recordsNotClean;
                if (readsFail)
                    status = unsuccessful;
                else if (!capture.empty())
                {
                    const auto block = std::move (capture.front());
                    capture.pop_front();
                    // The reply is the length followed by the block. An empty queue is answered
                    // with length 0 and no block.
                    writeU32 (out.data(), readReply::length, (std::uint32_t) block.size());
                    std::copy (block.begin(), block.end(), out.begin() + readReply::block);
                }
                else
                    writeU32 (out.data(), readReply::length, 0);
                break;
            case AUDIO_WRITE:
            {
                const auto length = readU32 (in.data(), writeRequest::length);
                // Bytes past the written block must be zero as well. The block itself is stored
                // whole in written.
                if (!zeroFrom (in, writeRequest::block + length) || !zeroFrom (out, 0))
                    ++recordsNotClean;
                written.emplace_back (in.begin() + writeRequest::block, in.begin() + writeRequest::block + length);
                break;
            }
            default:
                break;
        }
    }
    request->onComplete (*request, status, 0);
}

void FakeLinkDriver::cancelIo (host::FileId, std::uint64_t tag)
{
    // Completions are collected under the lock but run after it is released, so completion code
    // never runs while the mutex is held.
    std::vector<std::shared_ptr<host::IoRequest>> done;
    {
        std::lock_guard lock (mutex);
        for (auto it = guards.begin(); it != guards.end();)
            if (tag == 0 || it->first == tag)
            {
                done.push_back (it->second);
                it = guards.erase (it);
                guardCancelled = true;
            }
            else
                ++it;
        changed.notify_all();
    }
    for (auto& r : done)
        r->onComplete (*r, cancelled, 0);
}

void FakeLinkDriver::closeFile (host::FileId file)
{
    // Closing a file first cancels every pending guard, then counts the close and wakes waiters.
    cancelIo (file, 0);
    std::lock_guard lock (mutex);
    ++filesClosed;
    changed.notify_all();
}

void FakeLinkDriver::pushCapture (const std::vector<std::uint8_t>& block)
{
    {
        std::lock_guard lock (mutex);
        capture.push_back (block);
    }
    signalClient();
}

void FakeLinkDriver::signalClient()
{
    std::lock_guard lock (mutex);
    const std::uint64_t one = 1;
    // Writes a 64-bit 1 to the attached descriptor to wake the client. Before any attach there is
    // nothing to signal.
    if (eventDescriptor >= 0) [[maybe_unused]]
        auto n = ::write (eventDescriptor, &one, sizeof (one));
}

bool FakeLinkDriver::waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    std::unique_lock lock (mutex);
    // The condition runs with the mutex held, so it may read fields directly and use countHeld,
    // but never count.
    return changed.wait_for (lock, timeout, condition);
}

std::size_t FakeLinkDriver::count (std::uint32_t opcode)
{
    std::lock_guard lock (mutex);
    return countHeld (opcode);
}

// The caller must hold the mutex; count takes it before calling this.
std::size_t FakeLinkDriver::countHeld (std::uint32_t opcode) const
{
    return (std::size_t) std::count (opcodes.begin(), opcodes.end(), opcode);
}

} // namespace vel::testing
