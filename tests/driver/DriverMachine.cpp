/*
 * Wraps a host::Machine that runs the linked DriverEntry in this process, and turns each of its
 * errors into a gtest failure plus a false, zero or default return. boot() and then plug() bring
 * the headset up; plug() ends by finding the published control interface and opening a handle on
 * it, which send() and command() use. Every request goes through sendAsync(), whose completion
 * callback fulfils a shared promise, and send() waits up to ten seconds on that future. Free
 * helpers build command records, read reply words with a bounds check, format statuses and count
 * the driver's live pool allocations.
 */
#include "DriverMachine.h"

#include <SystemFolders.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>

extern "C" NTSTATUS DriverEntry (PDRIVER_OBJECT, PUNICODE_STRING);

namespace vel::drivertest
{
using namespace vel::channel;

StateFolder::StateFolder()
{
    // mkdtemp replaces the trailing XXXXXX in place, so the string must be a writable buffer; when
    // it fails, folder stays empty and the destructor removes nothing.
    auto pattern = (std::filesystem::temp_directory_path() / "veldrv-test-XXXXXX").string();
    if (::mkdtemp (pattern.data()) != nullptr)
        folder = pattern;
    else
        ADD_FAILURE() << "cannot create a temporary state folder";
}

StateFolder::~StateFolder()
{
    // The error_code overload of remove_all reports failures instead of throwing, so a destructor
    // that runs during unwinding cannot end the test run.
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all (folder, ignored);
}

std::filesystem::path StateFolder::hiveFile() const
{
    return platform::hiveFilePath (folder);
}

//==============================================================================
DriverMachine::DriverMachine (const std::filesystem::path& stateFolder, host::ClockMode clock)
{
    host::Machine::Options options;
    options.clock = clock;
    options.stateFolder = stateFolder;
    options.driverEntry = DriverEntry;
    hostMachine = std::make_unique<host::Machine> (options);
}

DriverMachine::~DriverMachine()
{
    // The handle is closed while the host machine still exists; closeControl() skips the close
    // once hostMachine is null, so reversing these two lines would leave the close unsent.
    closeControl();
    hostMachine.reset();
}

bool DriverMachine::boot()
{
    std::string error;
    if (hostMachine->boot (error))
        return true;
    ADD_FAILURE() << "boot: " << error;
    return false;
}

bool DriverMachine::plug (usb::HeadsetModel model, const std::string& serial)
{
    std::string error;
    if (!hostMachine->plug (model, serial, error))
    {
        ADD_FAILURE() << "plug: " << error;
        return false;
    }
    return openControl();
}

std::optional<std::wstring> DriverMachine::controlPath()
{
    // Only a present device of the headset service counts, and the first enabled interface whose
    // link ends in a backslash plus the reference string wins. The size check needs at least one
    // character before the suffix.
    const std::wstring suffix = std::wstring (L"\\") + controlReferenceString;
    for (auto& device : hostMachine->publishedDevices())
        if (device.service == headsetServiceName && device.present)
            for (auto& item : device.interfaces)
                if (item.enabled && item.symbolicLink.size() > suffix.size() &&
                    item.symbolicLink.compare (item.symbolicLink.size() - suffix.size(), suffix.size(), suffix) == 0)
                    return item.symbolicLink;
    return std::nullopt;
}

bool DriverMachine::openControl()
{
    // Closing first keeps a repeated open from leaving the old handle open; control is 0 when the
    // new open fails.
    closeControl();
    control = openHandle();
    return control != 0;
}

host::FileId DriverMachine::openHandle()
{
    const auto path = controlPath();
    if (!path)
    {
        ADD_FAILURE() << "the headset published no control interface";
        return 0;
    }
    host::FileId file = 0;
    const auto status = hostMachine->createFile (*path, file);
    if (NT_SUCCESS (status))
        return file;
    ADD_FAILURE() << "opening the control interface failed: " << statusText (status);
    return 0;
}

void DriverMachine::closeControl()
{
    if (control != 0 && hostMachine != nullptr)
        hostMachine->closeFile (control);
    control = 0;
}

Reply DriverMachine::send (std::uint32_t controlCode, Bytes input, Bytes output)
{
    return send (control, controlCode, std::move (input), std::move (output));
}

std::future<Reply> DriverMachine::sendAsync (host::FileId file, std::uint32_t controlCode, Bytes input, Bytes output,
                                             std::uint64_t tag)
{
    // The promise outlives a request that never completes, so a late completion cannot touch a
    // dead stack frame.
    auto done = std::make_shared<std::promise<Reply>>();
    auto request = std::make_shared<host::IoRequest>();
    request->file = file;
    request->controlCode = controlCode;
    request->tag = tag;
    request->input = std::move (input);
    request->hostOutput = std::move (output);
    // The reply copies hostOutput from the finished request, so it carries the caller's bytes with
    // whatever the driver wrote over them. The information count is dropped.
    request->onComplete = [done] (host::IoRequest& finished, NTSTATUS status, ULONG_PTR) {
        done->set_value ({status, finished.hostOutput});
    };

    auto future = done->get_future();
    // The future is taken before the request is sent, so a completion that runs inside
    // deviceIoControl still reaches it.
    hostMachine->deviceIoControl (request);
    return future;
}

Reply DriverMachine::send (host::FileId file, std::uint32_t controlCode, Bytes input, Bytes output)
{
    auto future = sendAsync (file, controlCode, std::move (input), std::move (output));
    // On timeout the default Reply comes back: status STATUS_PENDING, empty output.
    if (future.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
    {
        ADD_FAILURE() << "request " << std::hex << controlCode << " did not complete";
        return {};
    }
    return future.get();
}

Reply DriverMachine::command (std::uint32_t opcode, std::uint32_t subCode, std::vector<std::uint32_t> arguments,
                              std::uint8_t fill)
{
    // The output is a full command record filled with fill, so bytes the driver leaves alone read
    // back as 0xAB by default.
    auto reply =
        send (IOCTL_DEVICE_COMMAND, commandRecord (opcode, subCode, arguments), Bytes (deviceCommandRecordSize, fill));
    EXPECT_EQ (reply.status, STATUS_SUCCESS) << "device command " << opcode << "/" << subCode;
    return reply;
}

//==============================================================================
Bytes commandRecord (std::uint32_t opcode, std::uint32_t subCode, const std::vector<std::uint32_t>& arguments)
{
    Bytes record (deviceCommandRecordSize, 0);
    writeCommandRequest (record.data(), opcode, subCode, arguments.data(), arguments.size());
    return record;
}

std::uint32_t u32At (const Bytes& bytes, std::uint32_t offset)
{
    // With a 128-byte reply, offset 124 reads bytes 124..127, while offset 125 fails because 129
    // exceeds the size.
    if (bytes.size() < offset + 4)
    {
        ADD_FAILURE() << "reply of " << bytes.size() << " bytes has no u32 at " << offset;
        return 0xDEADBEEF;
    }
    return readU32 (bytes.data(), offset);
}

std::string statusText (NTSTATUS status)
{
    char text[16];
    // The status is printed as its unsigned bit pattern in eight zero-padded uppercase hex digits,
    // so a negative NTSTATUS prints in full.
    std::snprintf (text, sizeof (text), "%08X", (unsigned) status);
    return text;
}

std::size_t driverPoolAllocations()
{
    // Sums the live counts under three fixed pool tags; DriverFixture::TearDown expects this sum
    // to be zero after power-off.
    return kernel::outstandingPoolAllocations (0x774E6350) + kernel::outstandingPoolAllocations (0x61626364) +
           kernel::outstandingPoolAllocations (0x006D6457);
}

} // namespace vel::drivertest
