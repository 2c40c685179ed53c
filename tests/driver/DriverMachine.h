// A stand-in Windows machine running the linked driver in this process, with the headset's control
// handle open: what every driver test starts from. Requests are sent synchronously and the reply is
// the host's copy of the caller's output buffer, so bytes the driver leaves alone come back as sent.
#pragma once

#include <Machine.h>

#include <vel/channel/Channel.h>

#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vel::drivertest
{

using Bytes = std::vector<std::uint8_t>;

struct Reply
{
    NTSTATUS status = STATUS_PENDING;
    Bytes output;
};

// Hive path of the driver's service key.
inline const std::wstring serviceKey = L"HKLM\\SYSTEM\\CurrentControlSet\\Services\\veltaro-qtn42-service";

// A fresh temporary state folder, removed again by its destructor.
class StateFolder
{
public:
    StateFolder();
    ~StateFolder();
    const std::filesystem::path& path() const { return folder; }
    std::filesystem::path hiveFile() const;

private:
    std::filesystem::path folder;
};

class DriverMachine
{
public:
    // The virtual clock stands still until advance() moves it, which makes streaming deterministic.
    explicit DriverMachine (const std::filesystem::path& stateFolder, host::ClockMode clock = host::ClockMode::realTime);
    ~DriverMachine();

    // Boots the machine; plug() then plugs a headset and opens its control handle. Both record a
    // gtest failure and return false when they cannot.
    bool boot();
    bool plug (usb::HeadsetModel model = usb::HeadsetModel::known1, const std::string& serial = "VT1K00000001");
    bool openControl();
    void closeControl();

    host::Machine& machine() { return *hostMachine; }
    std::shared_ptr<usb::VirtualHeadset> headset() { return hostMachine->headset(); }
    std::optional<std::wstring> controlPath();

    // One request on the control handle, waited for (a request that does not complete within ten
    // seconds is a test failure and comes back with STATUS_PENDING).
    Reply send (std::uint32_t controlCode, Bytes input, Bytes output);
    Reply send (host::FileId file, std::uint32_t controlCode, Bytes input, Bytes output);
    // A request that may pend (the link guard): its reply arrives once it completes; `tag` names it
    // for cancel().
    std::future<Reply> sendAsync (host::FileId file, std::uint32_t controlCode, Bytes input, Bytes output,
                                  std::uint64_t tag = 0);
    // Further handles on the control interface; 0 (with a failure) when one cannot be opened.
    host::FileId openHandle();
    host::FileId controlHandle() const { return control; }
    void advance (std::chrono::microseconds duration) { hostMachine->advanceClock (duration); }

    // A device command record {opcode, sub-code, arguments} with a 128-byte reply filled with `fill`.
    Reply command (std::uint32_t opcode, std::uint32_t subCode, std::vector<std::uint32_t> arguments = {},
                   std::uint8_t fill = 0xAB);
    Reply getStatus() { return command (channel::CMD_GET, channel::GET_STATUS); }
    Reply getMixer() { return command (channel::CMD_GET, channel::GET_MIXER); }
    void set (std::uint32_t subCode, std::vector<std::uint32_t> arguments = {})
    {
        command (channel::CMD_SET, subCode, std::move (arguments));
    }

private:
    std::unique_ptr<host::Machine> hostMachine;
    host::FileId control = 0;
};

Bytes commandRecord (std::uint32_t opcode, std::uint32_t subCode, const std::vector<std::uint32_t>& arguments);
std::uint32_t u32At (const Bytes& bytes, std::uint32_t offset);
std::string statusText (NTSTATUS status);

// Live pool allocations under the driver's three tags.
std::size_t driverPoolAllocations();

} // namespace vel::drivertest
