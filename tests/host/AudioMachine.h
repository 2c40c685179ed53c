// An in-process machine with the driver linked in, a headset plugged and its control handle open,
// on the virtual clock: the clock moves only when a test runs it, in small steps after each of
// which the audio engine settles, so every run streams the same audio.
#pragma once

#include <Machine.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

namespace vel::hosttest
{

class AudioMachine
{
public:
    explicit AudioMachine (usb::HeadsetModel model = usb::HeadsetModel::known1, bool plugged = true);
    ~AudioMachine();

    host::Machine& machine() { return *hostMachine; }
    host::AudioEngine& engine() { return hostMachine->audioEngine(); }
    std::shared_ptr<usb::VirtualHeadset> headset() { return hostMachine->headset(); }
    std::filesystem::path file (const std::string& name) const { return folder / name; }

    // A device command on the control handle (CMD_SET with the sub-code and arguments); a failure
    // is recorded as a test failure.
    void set (std::uint32_t subCode, std::vector<std::uint32_t> arguments);

    // Moves the clock on in steps of `step`, letting the engine settle after each.
    void run (std::chrono::milliseconds duration, std::chrono::microseconds step = std::chrono::milliseconds (2));

    // Records the capture endpoint for `seconds` (running the clock) and says how it ended.
    host::AudioEngine::Recording recordCapture (const std::filesystem::path& path, double seconds);

private:
    std::filesystem::path folder;
    std::unique_ptr<host::Machine> hostMachine;
    host::FileId control = 0;
};

} // namespace vel::hosttest
