/*
 * Implements a test device behind host::IoTarget. publishedDevices lists three devices, createFile
 * hands out increasing file ids for enabled interface links, and deviceIoControl dispatches on the
 * control code to echo, pend, sleep, fail or signal. What the device records sits under one mutex:
 * buffer sizes, the serving thread's priority and processor, pending requests, cancels, closes and
 * handle lookups. Changes to pending requests, cancels, closes and lookups notify the condition
 * variable that waitFor blocks on. Pended requests stay in a map keyed by file and tag until
 * cancelIo or closeFile removes them and completes them with cancelledStatus.
 */
#include "FakeDevice.h"

#include <algorithm>
#include <cstring>
#include <cwctype>
#include <pthread.h>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vel/KernelHost.h>

namespace vel::test
{

const wchar_t* const headsetInstanceId = L"USB\\VID_20B1&PID_30D1\\5&1A2B3C4D&0&1";
const wchar_t* const headsetControlPath =
    L"\\\\?\\USB#VID_20B1&PID_30D1#5&1a2b3c4d&0&1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\xmosctl";

namespace
{
constexpr NTSTATUS success = 0;
constexpr NTSTATUS cancelledStatus = (NTSTATUS) 0xC0000120u;
constexpr NTSTATUS invalidDeviceRequest = (NTSTATUS) 0xC0000010u;
constexpr NTSTATUS objectNameNotFound = (NTSTATUS) 0xC0000034u;
} // namespace

// createFile matches paths against the symbolic links listed here, so only these links, and only
// on interfaces marked enabled, can be opened at all.
std::vector<host::PublishedDevice> FakeDevice::publishedDevices()
{
    const std::wstring headsetPrefix = L"\\\\?\\USB#VID_20B1&PID_30D1#5&1a2b3c4d&0&1#";
    return {
        {L"USB\\VID_1111&PID_2222\\1",
         L"usbaudio",
         L"Other headset",
         {L"USB\\VID_1111&PID_2222&REV_0100", L"USB\\VID_1111&PID_2222"},
         true,
         {{KSCATEGORY_AUDIO, L"\\\\?\\USB#VID_1111&PID_2222#1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\global", true}}},
        {headsetInstanceId,
         L"veltaro-qtn42-service",
         L"Vel Taro K1",
         {L"USB\\VID_20B1&PID_30D1"},
         true,
         {{KSCATEGORY_AUDIO, headsetPrefix + L"{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\wave", true},
          {KSCATEGORY_RENDER, headsetPrefix + L"{65e8773e-8f56-11d0-a3b9-00a0c9223196}\\wave", true},
          {KSCATEGORY_AUDIO, headsetControlPath, true}}},
        {L"USB\\VID_3333&PID_4444\\9",
         L"",
         L"",
         {},
         false,
         {{KSCATEGORY_AUDIO, L"\\\\?\\USB#VID_3333&PID_4444#9#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\gone", false}}},
    };
}

NTSTATUS FakeDevice::createFile (const std::wstring& path, host::FileId& file)
{
    // The list is rebuilt on each call, and matching is exact, case included, since it uses
    // std::wstring equality.
    for (const auto& device : publishedDevices())
        for (const auto& i : device.interfaces)
            if (i.enabled && i.symbolicLink == path)
            {
                // The lock covers only the counter, so two concurrent opens never share an id; ids
                // start at 1 and are never handed out twice.
                std::lock_guard lock (mutex);
                file = nextFile++;
                return success;
            }
    // Any other path fails with objectNameNotFound, including a listed link whose interface is not
    // enabled.
    return objectNameNotFound;
}

// A failed affinity read, or a mask with no processor or several, gives -1. Otherwise the loop
// returns the single set bit's index, so a mask holding only processor 3 gives 3.
int onlyProcessorOf (pthread_t thread)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    if (pthread_getaffinity_np (thread, sizeof (set), &set) != 0 || CPU_COUNT (&set) != 1)
        return -1;
    for (int processor = 0; processor < CPU_SETSIZE; ++processor)
        if (CPU_ISSET (processor, &set))
            return processor;
    return -1;
}

void FakeDevice::deviceIoControl (std::shared_ptr<host::IoRequest> request)
{
    {
        // These fields are written before dispatch, so by the time a request completes they
        // describe that request.
        std::lock_guard lock (mutex);
        lastInputSize = request->input.size();
        lastOutputSize = request->output().size();
        int policy = SCHED_OTHER;
        sched_param parameter{};
        pthread_getschedparam (pthread_self(), &policy, &parameter);
        // Only SCHED_FIFO and SCHED_RR carry a real-time priority; any other policy is recorded as
        // 0.
        lastServedPriority = policy == SCHED_FIFO || policy == SCHED_RR ? parameter.sched_priority : 0;
        lastServedProcessor = onlyProcessorOf (pthread_self());
    }

    switch (request->controlCode)
    {
        case codeEcho:
        {
            const auto out = request->output();
            // Worked example: a 10-byte output and an 8-byte input give min(8, 6) = 6 bytes
            // written from offset 4. An output of 4 bytes or fewer copies nothing and reports 0;
            // the comparison keeps the subtraction from wrapping.
            const auto n = out.size() > echoOffset ? std::min (request->input.size(), out.size() - echoOffset) : 0;
            std::copy_n (request->input.begin(), n, out.begin() + (std::ptrdiff_t) echoOffset);
            request->onComplete (*request, success, n);
            break;
        }
        case codePend:
        {
            std::lock_guard lock (mutex);
            // The request is kept, not completed; it completes only when cancelIo or closeFile
            // finds it. A second request with the same file and tag replaces the stored entry.
            pending[{request->file, request->tag}] = request;
            changed.notify_all();
            break;
        }
        case codeSlow:
            // The sleep runs on the serving thread without the lock held. One marker byte is
            // written when there is room, and 1 byte is reported either way.
            std::this_thread::sleep_for (slowDuration);
            if (!request->output().empty())
                request->output()[0] = 0x5A;
            request->onComplete (*request, success, 1);
            break;
        case codeFail:
        {
            // Four or more input bytes choose the completion status from their first four; shorter
            // input completes with invalidDeviceRequest.
            NTSTATUS status = invalidDeviceRequest;
            if (request->input.size() >= 4)
                std::memcpy (&status, request->input.data(), 4);
            request->onComplete (*request, status, 0);
            break;
        }
        case codeSignal:
        {
            std::uint64_t handle = 0;
            // At most 8 bytes are copied, so a shorter input leaves the upper bytes zero, and an
            // empty input looks up handle 0.
            std::memcpy (&handle, request->input.data(), std::min<std::size_t> (8, request->input.size()));
            {
                std::lock_guard lock (mutex);
                // Lets a test see that the lookup has begun before it answers the query or drops
                // the client.
                lookupStarted = true;
                changed.notify_all();
            }
            // The lookup is timed so tests can check that a dead client fails it quickly rather
            // than after a full time-out.
            const auto began = std::chrono::steady_clock::now();
            const int descriptor = request->process != nullptr ? request->process->duplicateEventHandle (handle) : -1;
            const auto took = std::chrono::steady_clock::now() - began;
            if (descriptor >= 0)
            {
                const std::uint64_t one = 1;
                // An eventfd takes an 8-byte counter value, so writing 1 signals the event behind
                // the descriptor. The descriptor is closed after this one write.
                [[maybe_unused]] auto written = ::write (descriptor, &one, sizeof (one));
                ::close (descriptor);
            }
            if (request->output().size() >= 4)
            {
                // 1 for any descriptor the lookup gave, 0 when it gave -1.
                const std::uint32_t found = descriptor >= 0 ? 1 : 0;
                std::memcpy (request->output().data(), &found, 4);
            }
            {
                std::lock_guard lock (mutex);
                // The record is pushed after the write, so a test waiting for a lookup entry sees
                // it only once the event has been signalled.
                lookups.push_back ({descriptor >= 0, took});
                changed.notify_all();
            }
            request->onComplete (*request, success, 0);
            break;
        }
        default:
            // Unknown control codes complete with invalidDeviceRequest and no bytes.
            request->onComplete (*request, invalidDeviceRequest, 0);
            break;
    }
}

void FakeDevice::cancelIo (host::FileId file, std::uint64_t tag)
{
    // Matching requests are gathered under the lock and completed only after it is released, so an
    // onComplete that calls back into this device cannot block on the mutex.
    std::vector<std::shared_ptr<host::IoRequest>> toComplete;
    {
        std::lock_guard lock (mutex);
        // Every tag passed in is recorded, even when nothing matches, so tests can tell a cancel
        // that reached the device from one that found a request.
        cancelCalls.insert (tag);
        for (auto it = pending.begin(); it != pending.end();)
        {
            // Tag 0 matches all of the file's pending requests, which closeFile relies on. With
            // (1,5) and (1,6) pending for file 1, tag 0 removes both and tag 6 only the second.
            if (it->first.first == file && (tag == 0 || it->first.second == tag))
            {
                toComplete.push_back (it->second);
                cancelledTags.insert (it->first.second);
                ++cancelled;
                it = pending.erase (it);
            }
            else
                ++it;
        }
        changed.notify_all();
    }
    // Completion runs outside our lock, as a driver's cancel routine completes after releasing its own.
    for (auto& r : toComplete)
        r->onComplete (*r, cancelledStatus, 0);
}

void FakeDevice::closeFile (host::FileId file)
{
    // Cancelling first means no pended request of this file outlives its close.
    cancelIo (file, 0);
    std::lock_guard lock (mutex);
    closed.insert (file);
    changed.notify_all();
}

host::IoTarget::ControlReply FakeDevice::control (const std::vector<std::string>& arguments)
{
    std::string text;
    for (const auto& a : arguments)
        text += (text.empty() ? "" : " ") + a;
    return {3, "ctl: " + text};
}

bool FakeDevice::waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout)
{
    std::unique_lock lock (mutex);
    // The predicate runs under the lock before sleeping and after each wake, so the condition may
    // read the recorded fields directly. The result is the predicate's final value, false when
    // time ran out.
    return changed.wait_for (lock, timeout, condition);
}

std::size_t FakeDevice::pendingCount()
{
    std::lock_guard lock (mutex);
    return pending.size();
}

std::size_t FakeDevice::cancelledCount()
{
    std::lock_guard lock (mutex);
    return cancelled;
}

bool FakeDevice::wasClosed (host::FileId file)
{
    std::lock_guard lock (mutex);
    return closed.count (file) != 0;
}

bool FakeDevice::sawCancelOf (std::uint64_t tag)
{
    std::lock_guard lock (mutex);
    return cancelledTags.count (tag) != 0;
}

} // namespace vel::test
