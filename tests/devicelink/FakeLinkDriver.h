// A host machine whose "driver" serves the audio link the way veldrv does, scripted by the test:
// capture blocks are queued and announced through the client's event, reads can be made to fail
// (a link reset), the release flag can be raised. It records every opcode that reached it.
#pragma once

#include "IoTarget.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace vel::testing
{

class FakeLinkDriver : public host::IoTarget
{
public:
    ~FakeLinkDriver() override;

    std::vector<host::PublishedDevice> publishedDevices() override;
    NTSTATUS createFile (const std::wstring& path, host::FileId& file) override;
    void deviceIoControl (std::shared_ptr<host::IoRequest> request) override;
    void cancelIo (host::FileId file, std::uint64_t tag) override;
    void closeFile (host::FileId file) override;
    ControlReply control (const std::vector<std::string>&) override { return {}; }

    // Queues a capture block for the next AUDIO_READ and signals the client's event.
    void pushCapture (const std::vector<std::uint8_t>& block);
    void signalClient();
    void failReads()
    {
        std::lock_guard l (mutex);
        readsFail = true;
    }
    void raiseRelease()
    {
        std::lock_guard l (mutex);
        release = 1;
    }
    void lowerRelease()
    {
        std::lock_guard l (mutex);
        release = 0;
    }

    bool waitFor (const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds (3));
    std::size_t count (std::uint32_t opcode);
    // The same inside a waitFor condition, which runs with the mutex held.
    std::size_t countHeld (std::uint32_t opcode) const;

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::uint32_t> opcodes;             // audio opcodes in arrival order
    std::vector<std::vector<std::uint8_t>> written; // AUDIO_WRITE payloads
    // READ and WRITE records whose bytes past what they carry, or whose reply buffer, were not zero.
    std::size_t recordsNotClean = 0;
    std::size_t filesClosed = 0;
    bool guardCancelled = false;
    bool attachHadEvent = false;

private:
    std::deque<std::vector<std::uint8_t>> capture;
    std::map<std::uint64_t, std::shared_ptr<host::IoRequest>> guards; // by tag
    int eventDescriptor = -1;
    bool readsFail = false;
    std::uint32_t release = 0;
    host::FileId nextFile = 1;
};

} // namespace vel::testing
