/*
 * Builds and drives the in-process machine for the audio tests: the constructor boots the driver
 * into a virtual-clock machine rooted in a fresh temporary folder, plugs a headset and opens its
 * control interface, and the destructor undoes this in reverse. set sends device commands through
 * that handle, run moves the clock step by step with the engine settling after each, and
 * recordCapture combines the engine's recording with run. Setup failures are recorded with
 * ADD_FAILURE, so a broken setup leaves a partial machine instead of throwing.
 */
#include "AudioMachine.h"

#include <vel/channel/Channel.h>

#include <gtest/gtest.h>

#include <future>
#include <stdlib.h>

// The driver's entry point, linked into the test and handed to the machine as its driverEntry.
extern "C" NTSTATUS DriverEntry (PDRIVER_OBJECT, PUNICODE_STRING);

namespace vel::hosttest
{

AudioMachine::AudioMachine (usb::HeadsetModel model, bool plugged)
{
    auto pattern = (std::filesystem::temp_directory_path() / "velhost-audio-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; on failure folder stays empty, which the destructor
    // checks before removing anything.
    if (::mkdtemp (pattern.data()) != nullptr)
        folder = pattern;
    else
        ADD_FAILURE() << "cannot create a temporary state folder";

    host::Machine::Options options;
    options.stateFolder = folder;
    options.driverEntry = DriverEntry;
    options.clock = host::ClockMode::virtualTime;
    hostMachine = std::make_unique<host::Machine> (options);

    std::string error;
    if (!hostMachine->boot (error))
    {
        ADD_FAILURE() << "boot: " << error;
        return;
    }
    if (!plugged)
        return;
    if (!hostMachine->plug (model, "VT1K00000001", error))
    {
        ADD_FAILURE() << "plug: " << error;
        return;
    }

    // The control interface is an enabled published interface whose symbolic link ends in a
    // backslash and the control reference string; a failed open leaves control at 0.
    const std::wstring suffix = std::wstring (L"\\") + channel::controlReferenceString;
    for (auto& device : hostMachine->publishedDevices())
        for (auto& item : device.interfaces)
            if (item.enabled && item.symbolicLink.ends_with (suffix))
                if (!NT_SUCCESS (hostMachine->createFile (item.symbolicLink, control)))
                    control = 0;
    if (control == 0)
        ADD_FAILURE() << "cannot open the headset's control interface";
}

AudioMachine::~AudioMachine()
{
    // The control handle is closed through the machine before the machine is destroyed, and the
    // folder is removed only after that.
    if (control != 0)
        hostMachine->closeFile (control);
    hostMachine.reset();
    std::error_code ignored;
    if (!folder.empty())
        std::filesystem::remove_all (folder, ignored);
}

void AudioMachine::set (std::uint32_t subCode, std::vector<std::uint32_t> arguments)
{
    auto done = std::make_shared<std::promise<NTSTATUS>>();
    auto request = std::make_shared<host::IoRequest>();
    request->file = control;
    request->controlCode = channel::IOCTL_DEVICE_COMMAND;
    // Input and host output each hold one zeroed command record, and the promise is shared so the
    // completion callback can fulfil it whenever it runs.
    request->input.assign (channel::deviceCommandRecordSize, 0);
    channel::writeCommandRequest (request->input.data(), channel::CMD_SET, subCode, arguments.data(), arguments.size());
    request->hostOutput.assign (channel::deviceCommandRecordSize, 0);
    request->onComplete = [done] (host::IoRequest&, NTSTATUS status, ULONG_PTR) { done->set_value (status); };

    auto future = done->get_future();
    hostMachine->deviceIoControl (request);
    // The 10 s wait is in real time, independent of the virtual clock.
    if (future.wait_for (std::chrono::seconds (10)) != std::future_status::ready)
        ADD_FAILURE() << "device command " << subCode << " did not complete";
    else
        EXPECT_EQ (future.get(), STATUS_SUCCESS) << "device command " << subCode;
}

void AudioMachine::run (std::chrono::milliseconds duration, std::chrono::microseconds step)
{
    // The loop stops once done reaches duration, so a duration that is not a multiple of step
    // overshoots: 25 ms at 2 ms steps is 13 steps, 26 ms.
    for (std::chrono::microseconds done{}; done < duration; done += step)
    {
        hostMachine->advanceClock (step);
        if (!engine().settle())
        {
            ADD_FAILURE() << "the audio engine did not settle";
            return;
        }
    }
}

host::AudioEngine::Recording AudioMachine::recordCapture (const std::filesystem::path& path, double seconds)
{
    std::string error;
    if (!engine().startRecording (path, seconds, error))
    {
        ADD_FAILURE() << "record: " << error;
        return {};
    }
    // A little beyond the length: frames in flight come back one 10 ms frame at a time.
    for (int i = 0; i < 100 && engine().recording().running; ++i)
        run (std::chrono::milliseconds ((long) (seconds * 1000) / 10 + 10));
    return engine().waitForRecording (std::chrono::milliseconds (0));
}

} // namespace vel::hosttest
