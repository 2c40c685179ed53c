// One control transfer on endpoint 0 as the device sees it: the setup packet, the outcome and, for
// the request log, the bytes of the data stage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace vel::usb
{

struct SetupPacket
{
    std::uint8_t bmRequestType = 0;
    std::uint8_t bRequest = 0;
    std::uint16_t wValue = 0;
    std::uint16_t wIndex = 0;
    std::uint16_t wLength = 0;

    bool isDeviceToHost() const { return (bmRequestType & 0x80) != 0; }

    friend bool operator== (const SetupPacket&, const SetupPacket&) = default;
};

// How a transfer ended. stall: the device refused the request (a protocol stall of endpoint 0).
// error: the transfer broke on the bus (the device is gone, a CRC or bit-stuffing failure).
// timeout: the device never answered; the host decides how long it waited.
enum class ControlStatus
{
    ok,
    stall,
    error,
    timeout
};

std::string_view toString (ControlStatus status);

struct ControlResult
{
    ControlStatus status = ControlStatus::ok;
    std::size_t bytesTransferred = 0;

    bool succeeded() const { return status == ControlStatus::ok; }

    friend bool operator== (const ControlResult&, const ControlResult&) = default;
};

struct ControlLogEntry
{
    SetupPacket setup;
    std::vector<std::uint8_t> data; // bytes the host sent, or bytes the device returned
    ControlResult result;
};

} // namespace vel::usb
