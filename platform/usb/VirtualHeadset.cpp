/*
 * Emulates the headset's control endpoint and the device state behind it. control is the single
 * entry: under the lock it checks plug state, injected faults and the data-stage length, then
 * dispatch routes by request type to the standard, audio endpoint (sampling rate), audio interface
 * (volume) or vendor handler, each of which stalls whatever it does not accept. Every request,
 * answered or not, is added to a bounded log. Address, configuration, per-interface alternates,
 * the two rates, volume and the microphone halt are reset by powerUp on replug, and the read
 * accessors take the same lock. unplug and replug call the plug listener only after the lock is
 * released.
 */
#include "VirtualHeadset.h"

#include "UsbDescriptors.h"

#include <algorithm>

namespace vel::usb
{

namespace
{
// A stall carries no data; accepted serves host-to-device requests that have no data stage.
constexpr ControlResult stalled{ControlStatus::stall, 0};
constexpr ControlResult accepted{ControlStatus::ok, 0};

std::uint8_t recipientOf (const SetupPacket& setup)
{
    // The low five bits of bmRequestType.
    return setup.bmRequestType & RequestType::recipientMask;
}

std::uint8_t lowByte (std::uint16_t v)
{
    return static_cast<std::uint8_t> (v & 0xFF);
}

std::uint8_t highByte (std::uint16_t v)
{
    return static_cast<std::uint8_t> (v >> 8);
}

// Device-to-host data stage: the host gets what it asked for and no more, so a short buffer simply
// truncates the answer, as on the wire.
ControlResult reply (std::span<std::uint8_t> stage, std::span<const std::uint8_t> bytes)
{
    // The count actually copied becomes bytesTransferred: a host asking 9 bytes of a longer
    // configuration descriptor gets the first 9.
    const auto n = std::min (stage.size(), bytes.size());
    std::copy_n (bytes.begin(), n, stage.begin());
    return {ControlStatus::ok, n};
}

// Audio sampling frequencies travel as 3 little-endian bytes: 48000 = 0xBB80 becomes 0x80, 0xBB,
// 0x00.
std::array<std::uint8_t, 3> littleEndian24 (std::uint32_t v)
{
    return {static_cast<std::uint8_t> (v & 0xFF), static_cast<std::uint8_t> ((v >> 8) & 0xFF),
            static_cast<std::uint8_t> ((v >> 16) & 0xFF)};
}

ControlResult reply24 (std::span<std::uint8_t> stage, std::uint32_t v)
{
    return reply (stage, littleEndian24 (v));
}

ControlResult reply16 (std::span<std::uint8_t> stage, std::int16_t v)
{
    // The cast keeps the two's-complement bits: -256 becomes 0xFF00, sent as 0x00, 0xFF.
    const auto u = static_cast<std::uint16_t> (v);
    const std::array<std::uint8_t, 2> bytes{lowByte (u), highByte (u)};
    return reply (stage, bytes);
}

bool isSupportedRate (std::uint32_t rate)
{
    const auto& rates = HeadsetLayout::sampleRates;
    return std::find (rates.begin(), rates.end(), rate) != rates.end();
}
} // namespace

VirtualHeadset::VirtualHeadset (HeadsetModel model, std::string serialNumber)
    : headsetModel (model), descriptors (model, serialNumber)
{
}

//==============================================================================
// Control endpoint

ControlResult VirtualHeadset::control (const SetupPacket& setup, std::span<std::uint8_t> data)
{
    // One lock covers all device state, so a control request never interleaves with an accessor or
    // a plug change.
    std::lock_guard guard (lock);

    const bool toHost = setup.isDeviceToHost();
    // The data is clipped to wLength, so a larger buffer never lets a reply run past what the host
    // asked for.
    const auto stage = data.first (std::min<std::size_t> (setup.wLength, data.size()));

    ControlResult result;
    // Checks run in this order: unplugged gives an error; then one injected fault is spent per
    // request, even on requests that would have stalled; then a short host-to-device buffer.
    if (!plugged)
    {
        result = {ControlStatus::error, 0};
    }
    else if (pendingFaults > 0)
    {
        --pendingFaults;
        result = {faultKind, 0};
    }
    else if (!toHost && data.size() < setup.wLength)
    {
        // The host announced more bytes than it handed over: the data stage cannot complete.
        result = {ControlStatus::error, 0};
    }
    else
    {
        result = dispatch (setup, stage);
    }

    // For device-to-host requests only the bytes returned are logged; for host-to-device the whole
    // stage is logged as sent, even when refused.
    record (setup, toHost ? stage.first (result.bytesTransferred) : stage, result);
    return result;
}

ControlResult VirtualHeadset::dispatch (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    switch (setup.bmRequestType & RequestType::typeMask)
    {
        case RequestType::typeStandard:
            return standardRequest (setup, stage);

        case RequestType::typeClass:
            // Class requests to the device or to other recipients stall.
            if (recipientOf (setup) == RequestType::recipientEndpoint)
                return endpointClassRequest (setup, stage);
            if (recipientOf (setup) == RequestType::recipientInterface)
                return interfaceClassRequest (setup, stage);
            return stalled;

        case RequestType::typeVendor:
            return vendorRequest (setup, stage);

        default:
            return stalled;
    }
}

//==============================================================================
// Chapter 9 requests

ControlResult VirtualHeadset::standardRequest (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    const bool toHost = setup.isDeviceToHost();
    const auto recipient = recipientOf (setup);
    const bool toDevice = recipient == RequestType::recipientDevice;
    const bool toInterface = recipient == RequestType::recipientInterface;
    // wIndex names an interface or endpoint in its low byte; a nonzero high byte names nothing.
    const auto interfaceNumber = setup.wIndex;

    switch (setup.bRequest)
    {
        case StandardRequest::getStatus:
            return toHost ? getStatus (setup, stage) : stalled;

        case StandardRequest::clearFeature:
            // Isochronous endpoints halt only when a fault is injected; clearing it is how the host's
            // reset-pipe request brings the microphone back.
            if (toHost || recipient != RequestType::recipientEndpoint || setup.wValue != featureEndpointHalt ||
                !isActive (setup.wIndex))
                return stalled;
            // Halt on the playback endpoint is cleared with success but has no state to change.
            if (setup.wIndex == HeadsetLayout::captureEndpoint)
                microphoneHalted = false;
            return accepted;

        case StandardRequest::setAddress:
            // Addresses are 0 to 127 and can only be set while unconfigured.
            if (toHost || !toDevice || setup.wValue > 127 || configurationValue != 0)
                return stalled;
            deviceAddress = static_cast<std::uint8_t> (setup.wValue);
            return accepted;

        case StandardRequest::getDescriptor:
            return toHost && toDevice ? getDescriptor (setup, stage) : stalled;

        case StandardRequest::getConfiguration:
            if (!toHost || !toDevice)
                return stalled;
            // A single byte, 0 while unconfigured.
            return reply (stage, std::array{configurationValue});

        case StandardRequest::setConfiguration:
            if (toHost || !toDevice || (setup.wValue != 0 && setup.wValue != HeadsetLayout::configurationValue))
                return stalled;
            // Selecting a configuration, even the current one, puts every interface back at alternate 0.
            configurationValue = lowByte (setup.wValue);
            alternates = {};
            return accepted;

        case StandardRequest::getInterface:
            if (!toHost || !toInterface || configurationValue == 0 || !hasInterface (interfaceNumber))
                return stalled;
            return reply (stage, std::array{alternates[interfaceNumber]});

        case StandardRequest::setInterface:
        {
            if (toHost || !toInterface || configurationValue == 0 || !hasInterface (interfaceNumber))
                return stalled;
            // Only streaming interfaces of a model with an audio function have alternate 1; the
            // control interface, and every interface of a model without one, has only alternate 0.
            const bool streaming = descriptors.hasAudioFunction() && interfaceNumber != HeadsetLayout::controlInterface;
            const auto highestAlternate = streaming ? 1 : 0;
            if (setup.wValue > highestAlternate)
                return stalled;
            alternates[interfaceNumber] = lowByte (setup.wValue);
            return accepted;
        }

        default:
            return stalled;
    }
}

ControlResult VirtualHeadset::getStatus (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    // Bus powered, no remote wake-up, and no endpoint that can halt: every status reads zero. The
    // request still has to name something that exists.
    constexpr std::array<std::uint8_t, 2> zero{0, 0};
    if (setup.wValue != 0)
        return stalled;

    switch (recipientOf (setup))
    {
        case RequestType::recipientDevice:
            return reply (stage, zero);
        case RequestType::recipientInterface:
            if (configurationValue == 0 || !hasInterface (setup.wIndex))
                return stalled;
            return reply (stage, zero);
        case RequestType::recipientEndpoint:
            // Endpoint 0 always answers; the streaming endpoints answer only while their interface
            // is at alternate 1.
            return isActive (setup.wIndex) ? reply (stage, zero) : stalled;
        default:
            return stalled;
    }
}

ControlResult VirtualHeadset::getDescriptor (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    const auto type = highByte (setup.wValue);
    const auto index = lowByte (setup.wValue);

    switch (type)
    {
        case DescriptorType::device:
            // Device and configuration descriptors exist only at index 0.
            return index == 0 ? reply (stage, descriptors.device()) : stalled;

        case DescriptorType::configuration:
            return index == 0 ? reply (stage, descriptors.configuration()) : stalled;

        case DescriptorType::string:
            // wIndex carries the language ID; an empty result stalls.
            if (auto text = descriptors.string (index, setup.wIndex))
                return reply (stage, *text);
            return stalled;

        default:
            // Includes the device qualifier: a full-speed-only device must refuse it.
            return stalled;
    }
}

//==============================================================================
// Audio class requests

ControlResult VirtualHeadset::endpointClassRequest (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    // wIndex holds the endpoint address in its low byte with a zero high byte; wValue must be the
    // sampling-frequency selector with a zero low byte.
    auto* rate = rateOf (lowByte (setup.wIndex));
    if (configurationValue == 0 || rate == nullptr || highByte (setup.wIndex) != 0 ||
        setup.wValue != samplingFreqControl << 8)
        return stalled;

    const bool toHost = setup.isDeviceToHost();
    const auto& rates = HeadsetLayout::sampleRates;

    switch (setup.bRequest)
    {
        case AudioRequest::setCur:
        {
            if (toHost || stage.size() != 3)
                return stalled;
            // For example 0x44, 0xAC, 0x00 gives 0xAC44 = 44100.
            const auto requested = static_cast<std::uint32_t> (stage[0] | stage[1] << 8 | stage[2] << 16);
            // The clock synthesiser has exactly these settings; anything else is refused, not rounded.
            if (!isSupportedRate (requested))
                return stalled;
            *rate = requested;
            return {ControlStatus::ok, 3};
        }
        case AudioRequest::getCur:
            return toHost ? reply24 (stage, *rate) : stalled;
        case AudioRequest::getMin:
            // The first and last entries of the rate list are reported as minimum and maximum.
            return toHost ? reply24 (stage, rates.front()) : stalled;
        case AudioRequest::getMax:
            return toHost ? reply24 (stage, rates.back()) : stalled;
        default:
            // GET_RES among them: the rates are a discrete list with no step to report.
            return stalled;
    }
}

ControlResult VirtualHeadset::interfaceClassRequest (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    using namespace HeadsetLayout;

    // wIndex holds the interface number in its low byte and the unit ID in its high byte; wValue
    // must be the volume selector with a zero low byte.
    if (configurationValue == 0 || !descriptors.hasAudioFunction() || lowByte (setup.wIndex) != controlInterface ||
        highByte (setup.wIndex) != volumeUnit || setup.wValue != volumeControl << 8)
        return stalled;

    const bool toHost = setup.isDeviceToHost();

    switch (setup.bRequest)
    {
        case AudioRequest::setCur:
        {
            if (toHost || stage.size() != 2)
                return stalled;
            const auto requested = static_cast<std::int16_t> (stage[0] | stage[1] << 8);
            // Like the codec behind it, the unit takes any value and holds the nearest one in range;
            // 0x8000 (silence) thus becomes the lowest volume.
            volumeValue = std::clamp (requested, volumeMin, volumeMax);
            return {ControlStatus::ok, 2};
        }
        case AudioRequest::getCur:
            return toHost ? reply16 (stage, volumeValue) : stalled;
        case AudioRequest::getMin:
            return toHost ? reply16 (stage, volumeMin) : stalled;
        case AudioRequest::getMax:
            return toHost ? reply16 (stage, volumeMax) : stalled;
        case AudioRequest::getRes:
            return toHost ? reply16 (stage, volumeResolution) : stalled;
        default:
            return stalled;
    }
}

//==============================================================================
// Vendor requests

ControlResult VirtualHeadset::vendorRequest (const SetupPacket& setup, std::span<std::uint8_t> stage)
{
    const auto recipient = recipientOf (setup);
    // Only device-to-host vendor requests are served, to the device or to an existing interface.
    if (!setup.isDeviceToHost())
        return stalled;
    if (recipient == RequestType::recipientInterface ? !hasInterface (setup.wIndex)
                                                     : recipient != RequestType::recipientDevice)
        return stalled;

    const bool audio = descriptors.hasAudioFunction();

    switch (setup.bRequest)
    {
        case vendorFirmwareVersion:
            // The fourth byte is 1 for a model without an audio function and 0 otherwise.
            return reply (stage, std::array<std::uint8_t, 4>{firmwareVersion[0], firmwareVersion[1], firmwareVersion[2],
                                                             std::uint8_t (audio ? 0 : 1)});
        case vendorStreamState:
        {
            if (!audio)
                return stalled;
            // Bit 0 is playback streaming and bit 1 capture; with only capture at alternate 1 and
            // playback at 48000 the reply is 0x80, 0xBB, 0x00, 0x02.
            const auto mask = (alternates[HeadsetLayout::playbackInterface] == 1 ? 1 : 0) |
                              (alternates[HeadsetLayout::captureInterface] == 1 ? 2 : 0);
            const auto rate = littleEndian24 (playbackRate);
            return reply (stage, std::array<std::uint8_t, 4>{rate[0], rate[1], rate[2], std::uint8_t (mask)});
        }
        default:
            return stalled;
    }
}

//==============================================================================
// State

bool VirtualHeadset::hasInterface (std::uint16_t interfaceNumber) const
{
    // Interfaces are numbered from 0 to one less than the count.
    return interfaceNumber < descriptors.interfaceCount();
}

bool VirtualHeadset::hasEndpoint (std::uint8_t endpointAddress) const
{
    // Only the two streaming endpoints count, and only for a model with an audio function.
    return descriptors.hasAudioFunction() &&
           (endpointAddress == HeadsetLayout::playbackEndpoint || endpointAddress == HeadsetLayout::captureEndpoint);
}

bool VirtualHeadset::isActive (std::uint16_t endpointAddress) const
{
    // wIndex is 16 bits wide, so anything above 0xFF names no endpoint; masking the direction bit
    // makes both 0x00 and 0x80 endpoint 0.
    if (endpointAddress > 0xFF)
        return false;
    if ((endpointAddress & 0x7F) == 0)
        return true;
    if (configurationValue == 0 || !hasEndpoint (static_cast<std::uint8_t> (endpointAddress)))
        return false;

    const auto interfaceNumber = endpointAddress == HeadsetLayout::playbackEndpoint ? HeadsetLayout::playbackInterface
                                                                                    : HeadsetLayout::captureInterface;
    return alternates[interfaceNumber] == 1;
}

std::uint32_t* VirtualHeadset::rateOf (std::uint8_t endpointAddress)
{
    if (!hasEndpoint (endpointAddress))
        return nullptr;
    // A pointer into device state, so SET_CUR writes the rate of the addressed endpoint.
    return endpointAddress == HeadsetLayout::playbackEndpoint ? &playbackRate : &captureRate;
}

void VirtualHeadset::powerUp()
{
    // Called under the lock from replug; the log, pending faults and plug flag are left as they
    // are.
    deviceAddress = 0;
    configurationValue = 0;
    alternates = {};
    playbackRate = HeadsetLayout::defaultSampleRate;
    captureRate = HeadsetLayout::defaultSampleRate;
    volumeValue = 0;
    microphoneHalted = false;
}

void VirtualHeadset::record (const SetupPacket& setup, std::span<const std::uint8_t> data, ControlResult result)
{
    log.push_back ({setup, {data.begin(), data.end()}, result});
    // The oldest entry is dropped once the log exceeds maxLogEntries.
    if (log.size() > maxLogEntries)
        log.pop_front();
}

std::uint8_t VirtualHeadset::address() const
{
    std::lock_guard guard (lock);
    return deviceAddress;
}

std::uint8_t VirtualHeadset::configuration() const
{
    std::lock_guard guard (lock);
    return configurationValue;
}

std::optional<std::uint8_t> VirtualHeadset::alternateSetting (std::uint8_t interfaceNumber) const
{
    std::lock_guard guard (lock);
    if (!hasInterface (interfaceNumber))
        return std::nullopt;
    return alternates[interfaceNumber];
}

bool VirtualHeadset::endpointActive (std::uint8_t endpointAddress) const
{
    std::lock_guard guard (lock);
    // hasEndpoint keeps endpoint 0 out, though isActive alone would report it active.
    return hasEndpoint (endpointAddress) && isActive (endpointAddress);
}

std::uint32_t VirtualHeadset::samplingFrequency (std::uint8_t endpointAddress) const
{
    std::lock_guard guard (lock);
    if (!hasEndpoint (endpointAddress))
        return 0;
    return endpointAddress == HeadsetLayout::playbackEndpoint ? playbackRate : captureRate;
}

std::int16_t VirtualHeadset::volume() const
{
    std::lock_guard guard (lock);
    return volumeValue;
}

std::vector<ControlLogEntry> VirtualHeadset::requestLog() const
{
    std::lock_guard guard (lock);
    return {log.begin(), log.end()};
}

void VirtualHeadset::clearRequestLog()
{
    std::lock_guard guard (lock);
    log.clear();
}

void VirtualHeadset::injectControlFaults (int count, ControlStatus kind)
{
    std::lock_guard guard (lock);
    // A count of zero or less, or an ok kind, clears pending faults; otherwise the new count
    // replaces the old one rather than adding to it.
    const bool cancel = count <= 0 || kind == ControlStatus::ok;
    pendingFaults = cancel ? 0 : count;
    faultKind = cancel ? ControlStatus::ok : kind;
}

void VirtualHeadset::unplug()
{
    {
        std::lock_guard guard (lock);
        plugged = false;
    }
    // The listener runs after the lock is released, so it is never called while the headset's lock
    // is held.
    notifyPlugListener (false);
}

void VirtualHeadset::replug()
{
    {
        std::lock_guard guard (lock);
        plugged = true;
        // The device comes back unaddressed and unconfigured, with default rates and volume.
        powerUp();
    }
    notifyPlugListener (true);
}

bool VirtualHeadset::isPlugged() const
{
    std::lock_guard guard (lock);
    return plugged;
}

} // namespace vel::usb
