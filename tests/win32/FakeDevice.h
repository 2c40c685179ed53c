// A machine with two present devices and one absent one, whose "driver" answers a few control codes
// the way the tests need: echo into the output at an offset, pend until cancelled, block for a
// while, or fail with a chosen status. It records what reached it so tests can check the server.
#pragma once

#include "IoTarget.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <pthread.h>
#include <set>

namespace vel::test
{

inline constexpr ULONG codeEcho = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x800, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG codePend = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x801, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG codeSlow = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
inline constexpr ULONG codeFail = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x803, METHOD_NEITHER, FILE_ANY_ACCESS);
// Signal takes the u64 handle at input offset 0 as a driver referencing an event would, signals
// what it got and writes u32 1 (an event was found) or 0 at output offset 0.
inline constexpr ULONG codeSignal = CTL_CODE (FILE_DEVICE_UNKNOWN, 0x804, METHOD_NEITHER, FILE_ANY_ACCESS);

// Echo copies the input into the output from this offset on and reports the bytes written.
inline constexpr std::size_t echoOffset = 4;
inline constexpr auto slowDuration = std::chrono::milliseconds (300);

extern const wchar_t* const headsetInstanceId;
extern const wchar_t* const headsetControlPath;

// The one processor a thread may run on, -1 when it may run on several.
int onlyProcessorOf (pthread_t thread);

class FakeDevice : public host::IoTarget
{
public:
    std::vector<host::PublishedDevice> publishedDevices() override;
    NTSTATUS createFile (const std::wstring& path, host::FileId& file) override;
    void deviceIoControl (std::shared_ptr<host::IoRequest> request) override;
    void cancelIo (host::FileId file, std::uint64_t tag) override;
    void closeFile (host::FileId file) override;
    ControlReply control (const std::vector<std::string>& arguments) override;

    // Waits until the condition on the recorded state holds; false after the timeout.
    bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (3));

    std::size_t pendingCount();
    std::size_t cancelledCount();
    bool wasClosed (host::FileId file);
    bool sawCancelOf (std::uint64_t tag);
    std::size_t lastInputSize = 0, lastOutputSize = 0;
    int lastServedPriority = -1; // the real-time priority the last request was served at, 0 for none
    int lastServedProcessor = -1; // the one processor the serving thread kept to, -1 when it could run on several

    // What each Signal request's handle lookup gave (descriptor >= 0 or -1) and how long it took.
    struct HandleLookup
    {
        bool found = false;
        std::chrono::steady_clock::duration took{};
    };
    std::vector<HandleLookup> lookups;
    bool lookupStarted = false;

    std::mutex mutex;
    std::condition_variable changed;
    host::FileId nextFile = 1;
    std::map<std::pair<host::FileId, std::uint64_t>, std::shared_ptr<host::IoRequest>> pending; // by file and tag
    std::set<host::FileId> closed;
    std::set<std::uint64_t> cancelledTags;
    std::set<std::uint64_t> cancelCalls; // tags passed to cancelIo
    std::size_t cancelled = 0;
};

} // namespace vel::test
