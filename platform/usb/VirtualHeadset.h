// The headset at the far end of the virtual bus, seen from its own side: descriptors, the control
// endpoint and the audio function's settings. The host controller turns the driver's URBs into calls
// here; the headset knows nothing of URBs or IRPs.
//
// Every public member may be called from any thread: the driver issues control requests from its
// start routine, its power callbacks and user threads at the same time.
#pragma once

#include "ControlTransfer.h"
#include "HeadphoneSink.h"
#include "HeadsetDescriptors.h"
#include "HeadsetModel.h"
#include "MicrophoneSource.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vel::usb
{

// How the microphone stream misbehaves on demand. failed: the next transfers bring no data (every
// packet errs). shortPacket: the last packet of each of the next transfers carries half its frames.
// oddPacket: the first packet of each of the next transfers loses its last byte, so it carries an odd
// number of bytes (half a sample at its end). stall: the microphone endpoint halts until the host
// clears the halt (its reset-pipe request); what the microphone hears meanwhile is lost.
enum class StreamFault
{
    none,
    failed,
    shortPacket,
    oddPacket,
    stall
};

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
    // Told of every unplug (false) and replug (true), after the fact and on the caller's thread; the
    // bus uses it to fail what it has queued for the device at once. One listener; nullptr removes
    // it and returns only once a call in progress has ended.
    void setPlugListener (std::function<void (bool plugged)> listener);

    //==============================================================================
    // Isochronous streaming. The bus clock calls the packet functions, one packet at a time; the
    // source, meter, recording and fault functions may be called from any thread.
    //
    // Packets: one per 1 ms USB frame at 44100 and 48000 Hz. A 44100 Hz stream alternates 44 and
    // 45 frames so that every 10 ms carry exactly 441. At 96000 Hz a 1 ms packet would be 192 bytes
    // of microphone, twice what the host's packet slots hold, so both endpoints then run on a
    // 0.5 ms interval (as a high-speed device would) with 48 frames a packet.
    static constexpr std::size_t maxMicrophonePacketBytes = HeadsetLayout::captureMaxPacket;

    std::chrono::microseconds packetInterval (std::uint8_t endpointAddress) const;

    // Bus time, as the bus that streams the headset counts it.
    using BusTime = std::chrono::microseconds;
    static constexpr BusTime untimed = BusTime::max(); // a packet without a time: whatever is set now

    // The bus's clock, so that a source set at some moment is heard from that moment even when the
    // bus serves a transfer's packets together at its end. Without one a new source is heard from
    // the next packet the bus asks for. nullptr removes it.
    void setBusClock (std::function<BusTime()> clock);

    // The microphone's packet that ends at bus time `end`, mono 16-bit little endian at the capture
    // rate; shortPacket halves it. No value when the endpoint is not streaming (unplugged, or
    // alternate setting 0): the device does not answer.
    std::optional<std::size_t> produceMicrophonePacket (std::span<std::uint8_t, maxMicrophonePacketBytes> packet,
                                                        bool shortPacket = false, BusTime end = untimed);
    // Packets the device sent while no transfer was there to take them: their samples are lost. The
    // timed form says when they were sent: `count` packets, the first ending at `firstEnd`.
    void skipMicrophonePackets (std::uint64_t count);
    void skipMicrophonePackets (std::uint64_t count, BusTime firstEnd, BusTime interval);
    // One headphone packet, stereo 16-bit little endian; an empty packet plays one packet interval
    // of silence. False when the endpoint is not streaming.
    bool consumeHeadphonePacket (std::span<const std::uint8_t> bytes);

    // nullptr means silence. With a bus clock the source is heard from the first packet that ends
    // after this call, whenever the bus produces it.
    void setMicrophoneSource (std::shared_ptr<MicrophoneSource> source);
    std::string microphoneSourceDescription() const;
    // Bus time at which the first packet of the source now heard began: the moment its first sample
    // was spoken. No value before a packet of it was produced, or without a bus clock.
    std::optional<BusTime> microphoneSourceHeardFrom() const;

    HeadphoneLevels headphoneLevels() const { return headphones.levels(); }
    // Records the next `seconds` of headphone audio at the headphone endpoint's current rate.
    bool recordHeadphones (const std::filesystem::path& path, double seconds, std::string& error);
    HeadphoneRecording headphoneRecording() const { return headphones.recording(); }
    HeadphoneRecording waitForHeadphoneRecording (std::chrono::milliseconds timeout) const
    {
        return headphones.waitForRecording (timeout);
    }
    void stopHeadphoneRecording() { headphones.stopRecording(); }

    // failed, shortPacket and oddPacket apply to the next `count` microphone transfers; stall halts the
    // endpoint now, whatever the count. none, or a count of zero or less, cancels what is pending
    // and lifts a halt. Like control faults, pending ones outlive an unplug; a halt does not.
    void injectStreamFaults (StreamFault kind, int count);
    int pendingStreamFaultCount() const; // injected faults no transfer has taken yet
    // The bus asks once per microphone transfer, before its first packet.
    StreamFault takeCaptureTransferFault();
    bool captureHalted() const;
    // How long the bus takes to give back a streaming transfer once it is cancelled. A controller
    // finishes the frames it has already scheduled before it lets a cancelled transfer go, so a
    // driver stopping its stream cannot count on its transfers coming back at once. Zero (the
    // default) gives them back as soon as they are cancelled.
    void setCancelLatency (std::chrono::milliseconds latency);
    std::chrono::milliseconds cancelLatency() const;

private:
    // Frames per packet for a stream: the running remainder spreads a rate that is no multiple of
    // the packet rate evenly over the packets.
    struct PacketPacer
    {
        std::uint32_t rate = 0;
        std::uint64_t remainder = 0;

        std::uint64_t frames (std::uint32_t sampleRate, std::uint64_t packetsPerSecond, std::uint64_t packets = 1);
    };

    void notifyPlugListener (bool nowPlugged);
    // With streamLock held: makes the sources set before a packet that ends at `end` (beginning
    // `interval` earlier) the one heard; what it replaced goes into `retired`, to be freed outside
    // the lock.
    void takeNextMicrophones (BusTime end, BusTime interval, std::vector<std::shared_ptr<MicrophoneSource>>& retired);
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
    int pendingStreamFaults = 0;
    StreamFault streamFaultKind = StreamFault::none;
    bool microphoneHalted = false;
    std::chrono::milliseconds cancelDelay{0};

    std::mutex listenerLock;
    std::function<void (bool)> plugListener;

    // The streams' own state, apart from the control lock so that packets never wait on a request.
    mutable std::mutex streamLock;
    std::shared_ptr<MicrophoneSource> microphone = MicrophoneSource::silence();
    std::optional<BusTime> microphoneHeardFrom;
    struct NextSource
    {
        BusTime from;
        std::shared_ptr<MicrophoneSource> source;
    };
    std::deque<NextSource> nextMicrophones; // set, not heard yet: by the time they were set
    std::function<BusTime()> busClock;
    PacketPacer microphonePacer;
    PacketPacer headphonePacer;
    HeadphoneSink headphones;
};

} // namespace vel::usb
