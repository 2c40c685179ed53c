// The headset at the far end of the virtual bus, seen from its own side: descriptors, the control
// endpoint and the audio function's settings. The host controller turns the driver's URBs into calls
// here; the headset knows nothing of URBs or IRPs.
//
// Every public member may be called from any thread: the driver issues control requests from its
// start routine, its power callbacks and user threads at the same time.
#pragma once

#include "ControlTransfer.h"
#include "HeadsetDescriptors.h"
#include "HeadsetModel.h"

#include <array>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vel::usb
{

class VirtualHeadset
{
public:
    static constexpr UsbIds known1Ids = vel::usb::known1Ids;
    static constexpr UsbIds known2Ids = vel::usb::known2Ids;
    static constexpr UsbIds otherIds = vel::usb::otherIds;
    static constexpr std::uint16_t vendorId = known1Ids.vendorId;

    // Vendor requests, device to host (bmRequestType 0xC0, or 0xC1 naming an interface in wIndex).
    // firmwareVersion: 4 bytes {major, minor, patch, 1 if the update loader runs else 0}.
    // streamState: 4 bytes, the headphone endpoint's rate as 24-bit little endian, then a mask of the
    // streaming interfaces at alternate setting 1 (bit 0 headphones, bit 1 microphone). Stalls when
    // the update loader runs.
    static constexpr std::uint8_t vendorFirmwareVersion = 0x01;
    static constexpr std::uint8_t vendorStreamState = 0x02;
    static constexpr std::array<std::uint8_t, 3> firmwareVersion{1, 7, 2};

    // The log keeps the newest entries; a host left running for days must not grow without bound.
    static constexpr std::size_t maxLogEntries = 4096;

    explicit VirtualHeadset (HeadsetModel model = HeadsetModel::known1, std::string serialNumber = "VT1K00000001");

    HeadsetModel model() const { return headsetModel; }
    UsbIds ids() const { return idsOf (headsetModel); }
    const std::vector<std::uint8_t>& deviceDescriptor() const { return descriptors.device(); }
    const std::vector<std::uint8_t>& configurationDescriptor() const { return descriptors.configuration(); }

    // One control transfer. `data` is the data stage: for a host-to-device request the bytes sent
    // (at least wLength of them, else the transfer ends with error), for a device-to-host request the
    // buffer to fill (the device writes at most wLength bytes and at most data.size()). The result
    // says how it ended and how many bytes moved. Requests the device does not know stall.
    ControlResult control (const SetupPacket& setup, std::span<std::uint8_t> data);

    // The device's state, as its firmware holds it.
    std::uint8_t address() const;
    std::uint8_t configuration() const; // 0 while unconfigured
    // Current alternate setting; no value for an interface the device does not have.
    std::optional<std::uint8_t> alternateSetting (std::uint8_t interfaceNumber) const;
    // True while the endpoint's interface is at the alternate setting that carries it.
    bool endpointActive (std::uint8_t endpointAddress) const;
    // Rate of a streaming endpoint in Hz (48000 after power-up); 0 for an endpoint it does not have.
    std::uint32_t samplingFrequency (std::uint8_t endpointAddress) const;
    // Headphone master volume in 1/256 dB (0 after power-up).
    std::int16_t volume() const;

    std::vector<ControlLogEntry> requestLog() const;
    void clearRequestLog();

    // The next `count` control requests end with `kind` and leave the device untouched. A count of
    // zero or less, or the kind ok, cancels faults still pending.
    void injectControlFaults (int count, ControlStatus kind);

    // Pulled from the socket: every request ends with error until replug(), which powers the device
    // up afresh (unconfigured, default rate and volume). The log and pending faults survive both.
    void unplug();
    void replug();
    bool isPlugged() const;

private:
    ControlResult dispatch (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult standardRequest (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult getDescriptor (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult getStatus (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult endpointClassRequest (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult interfaceClassRequest (const SetupPacket& setup, std::span<std::uint8_t> stage);
    ControlResult vendorRequest (const SetupPacket& setup, std::span<std::uint8_t> stage);

    bool hasInterface (std::uint16_t interfaceNumber) const;
    bool hasEndpoint (std::uint8_t endpointAddress) const;
    bool isActive (std::uint16_t endpointAddress) const;
    std::uint32_t* rateOf (std::uint8_t endpointAddress);
    void powerUp();
    void record (const SetupPacket& setup, std::span<const std::uint8_t> data, ControlResult result);

    const HeadsetModel headsetModel;
    const HeadsetDescriptors descriptors;

    mutable std::mutex lock;
    bool plugged = true;
    std::uint8_t deviceAddress = 0;
    std::uint8_t configurationValue = 0;
    std::array<std::uint8_t, 3> alternates{};
    std::uint32_t playbackRate = HeadsetLayout::defaultSampleRate;
    std::uint32_t captureRate = HeadsetLayout::defaultSampleRate;
    std::int16_t volumeValue = 0;
    int pendingFaults = 0;
    ControlStatus faultKind = ControlStatus::ok;
    std::deque<ControlLogEntry> log;
};

} // namespace vel::usb
