/*
 * Boots a machine running the driver's DriverEntry on a temporary state folder, plugs a virtual
 * headset, and serves handles on the host socket of the folder's "system" subfolder. It also opens
 * the control interface in-process, so link requests can go straight to the machine without the
 * socket. startHost must come first. attachInProcess stores the link id that record stamps into
 * every later request. Every request goes through send, which blocks until it completes.
 */
#include "LinkHost.h"

#include <HandleServer.h>
#include <Machine.h>
#include <SystemFolders.h>

#include <vel/channel/Channel.h>

#include <filesystem>
#include <future>
#include <memory>
#include <unistd.h>

extern "C" NTSTATUS DriverEntry (PDRIVER_OBJECT, PUNICODE_STRING);

namespace linkbench
{
namespace
{
using namespace vel;

// Shared by all calls here; set by startHost and cleared by stopHost.
std::filesystem::path folder;
std::unique_ptr<host::Machine> machine;
std::unique_ptr<host::HandleServer> server;
host::FileId control = 0;
std::uint32_t linkId = 0;

// The promise lives on this frame, and the wait keeps it alive until onComplete has set it. The
// reply bytes are returned once the request has completed.
std::vector<std::uint8_t> send (std::uint32_t code, std::vector<std::uint8_t> input, std::size_t outputBytes)
{
    auto request = std::make_shared<host::IoRequest>();
    request->file = control;
    request->controlCode = code;
    request->input = std::move (input);
    request->hostOutput.assign (outputBytes, 0);
    std::promise<void> done;
    request->onComplete = [&] (host::IoRequest&, NTSTATUS, ULONG_PTR) { done.set_value(); };
    machine->deviceIoControl (request);
    done.get_future().wait();
    return request->hostOutput;
}

// A zero-filled record of `size` bytes carrying the opcode and the current linkId.
std::vector<std::uint8_t> record (std::uint32_t size, std::uint32_t opcode)
{
    std::vector<std::uint8_t> bytes (size, 0);
    channel::writeLinkRequest (bytes.data(), opcode, linkId);
    return bytes;
}
} // namespace

std::string startHost()
{
    char pattern[] = "/tmp/vellink-XXXXXX";
    folder = ::mkdtemp (pattern);
    host::Machine::Options options;
    options.stateFolder = folder / "state";
    options.driverEntry = DriverEntry;
    machine = std::make_unique<host::Machine> (options);
    std::string error;
    if (! machine->boot (error) || ! machine->plug (usb::HeadsetModel::known1, "VT1K00000001", error))
        return {};
    server = std::make_unique<host::HandleServer> (*machine, platform::hostSocketPath (folder / "system"));
    if (! server->start (error))
        return {};
    // Opens the interface whose symbolic link ends in \xmosctl; if none does, control stays 0.
    for (auto& device : machine->publishedDevices())
        for (auto& item : device.interfaces)
            if (item.symbolicLink.ends_with (L"\\xmosctl"))
                machine->createFile (item.symbolicLink, control);
    return (folder / "system").string();
}

void stopHost()
{
    // The server was built over *machine, so it goes first.
    server.reset();
    machine.reset();
    std::filesystem::remove_all (folder);
}

bool attachInProcess()
{
    // Cleared so the ATTACH record carries link id 0.
    linkId = 0;
    auto reply = send (channel::IOCTL_AUDIO_CHANNEL, record (channel::audioAttachRecordSize, channel::AUDIO_ATTACH),
                       channel::audioAttachRecordSize);
    linkId = channel::readAttachReply (reply.data()).linkId;
    send (channel::IOCTL_AUDIO_CHANNEL, record (channel::audioControlRecordSize, channel::AUDIO_START), channel::audioControlRecordSize);
    // START is sent whatever the reply held; success means a nonzero link id.
    return linkId != 0;
}

void exchangeInProcess (std::uint32_t bytes)
{
    send (channel::IOCTL_AUDIO_CHANNEL, record (channel::audioDataRecordSize, channel::AUDIO_READ), channel::audioDataRecordSize);
    auto write = record (channel::audioDataRecordSize, channel::AUDIO_WRITE);
    // For one 240-frame period `bytes` is 2880.
    channel::writeU32 (write.data(), channel::writeRequest::length, bytes);
    send (channel::IOCTL_AUDIO_CHANNEL, std::move (write), channel::audioDataRecordSize);
}

void detachInProcess()
{
    send (channel::IOCTL_AUDIO_CHANNEL, record (channel::audioControlRecordSize, channel::AUDIO_DETACH), channel::audioControlRecordSize);
}
} // namespace linkbench
