// The stand-in Windows machine that velhost runs: the registry hive, the loaded driver, the virtual
// bus with its headset, the Plug and Play and power manager, and the I/O manager's user side (files
// opened on published interfaces, device I/O control requests, cancellation). One per process.
#pragma once

#include "AudioEngine.h"
#include "IoTarget.h"
#include "UsbHostController.h"

#include <Hive.h>
#include <ntddk.h>
#include <vel/KernelHost.h>

#include <VirtualHeadset.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace vel::host
{

class Machine final : public IoTarget
{
public:
    struct Options
    {
        std::filesystem::path stateFolder;
        std::filesystem::path driverModule;        // the driver file to load, or
        PDRIVER_INITIALIZE driverEntry = nullptr;  // an entry point linked in (tests)
        std::wstring serviceName = L"veltaro-qtn42-service";
        int otherAudioDevices = 2;                 // audio devices of other services listed first
        ClockMode clock = ClockMode::realTime;     // the virtual clock only moves with advanceClock
    };

    explicit Machine (Options options);
    ~Machine() override;

    // Opens the hive and loads the driver; false with a sentence in error when it cannot.
    bool boot (std::string& error);

    // Plug and Play verbs; each returns false with a sentence in error when it cannot be done.
    bool plug (usb::HeadsetModel model, const std::string& serialNumber, std::string& error);
    bool unplug (std::string& error);
    bool stopDevice (std::string& error);
    bool startDevice (std::string& error);
    bool setDevicePower (DEVICE_POWER_STATE state, std::string& error);
    // Sends IRP_MJ_SHUTDOWN to every device that asked for it.
    void systemShutdown();
    // Removes every device and unloads the driver.
    void powerOff();

    std::string statusText();
    void advanceClock (std::chrono::microseconds duration) { bus.advance (duration); }
    // The bus's time, the one the headset's microphone is timed by.
    std::chrono::microseconds busTime() const { return bus.now(); }
    // How many packets (milliseconds, at full speed) each microphone transfer the driver keeps on
    // the bus carries: its "usbbuf". 0 while the microphone does not stream.
    unsigned microphonePacketsPerTransfer() const { return bus.microphonePacketsPerTransfer(); }
    std::shared_ptr<usb::VirtualHeadset> headset();

    // IoTarget
    std::vector<PublishedDevice> publishedDevices() override;
    NTSTATUS createFile (const std::wstring& path, FileId& file) override;
    void deviceIoControl (std::shared_ptr<IoRequest> request) override;
    void cancelIo (FileId file, std::uint64_t tag) override;
    void closeFile (FileId file) override;
    ControlReply control (const std::vector<std::string>& arguments) override;

    // The host's own audio engine (the Windows side of the render and capture endpoints) reaches
    // the audio filter through these: a pin created on an open filter file from a KSPIN_CONNECT
    // followed by its data format, and requests sent in kernel mode, as stream frames must be.
    NTSTATUS createPin (FileId filter, const std::vector<std::uint8_t>& connection, FileId& pin);
    void kernelDeviceIoControl (std::shared_ptr<IoRequest> request);
    AudioEngine& audioEngine() { return *engine; }

    // Set by a shutdown verb; velhost watches it to exit. The listener, if any, is told right after
    // (on the verb's thread), so that nobody needs to look at the flag periodically.
    bool shutdownRequested() const { return shutdownWanted; }
    void setShutdownListener (std::function<void()> listener) { shutdownListener = std::move (listener); }

    static std::wstring driverServiceKey (const std::wstring& serviceName);

private:
    struct PendingIrp;
    struct OpenFile;
    struct HeadsetNode;

    NTSTATUS sendPnpIrp (PDEVICE_OBJECT target, UCHAR major, UCHAR minor, DEVICE_POWER_STATE powerState = PowerDeviceUnspecified);
    void finishRemovalIfIdle();
    void registerEnumKey (const kernel::PhysicalDeviceInfo& info, const std::wstring& description);
    void irpFinished (PendingIrp* pending);
    void sendControl (std::shared_ptr<IoRequest> request, KPROCESSOR_MODE mode);

    Options options;
    std::unique_ptr<kernel::Hive> hive;
    void* moduleHandle = nullptr;
    DRIVER_OBJECT driver {};
    DRIVER_EXTENSION driverExtension {};
    std::wstring registryPath;
    bool driverLoaded = false;
    UsbHostController bus { options.clock };

    std::recursive_mutex pnpLock;
    std::unique_ptr<HeadsetNode> node;

    std::mutex filesLock;
    std::map<FileId, std::shared_ptr<OpenFile>> files;
    FileId nextFile = 1;

    std::atomic<bool> shutdownWanted { false };
    std::function<void()> shutdownListener;

    // Last, so that it goes first: its thread uses everything above.
    std::unique_ptr<AudioEngine> engine;
};

} // namespace vel::host
