// IOCTL_USB_PASSTHROUGH: raw USB access for tools (the control interface's pipes and control
// transfers) and the mixer's routing matrix. No part of the panel uses it; it is part of the
// driver's interface all the same.
#pragma once

#include "Fields.h"

namespace vel::channel
{

enum PassthroughOpcode : std::uint32_t
{
    USB_READ_PIPE = 21,
    USB_WRITE_PIPE = 22,
    USB_RESERVED_23 = 23,
    USB_RESERVED_24 = 24,
    USB_PIPES_PRESENT = 25,
    USB_CONTROL = 26,
    ROUTE_GET = 27,
    ROUTE_SET = 28,
};

constexpr std::uint32_t passthroughOpcodeBytes = 4; // every request starts with its opcode
constexpr std::uint32_t passthroughRecordSize = 64; // the reply the pipe reads fill, the source of pipe writes
constexpr std::uint32_t pipeTransferBytes = 8;      // what one pipe read or write carries
static_assert (pipeTransferBytes <= passthroughRecordSize);

//==============================================================================
// USB_CONTROL request: one control transfer of up to 64 bytes; data read from the device is not
// returned.
struct UsbControlRequest
{
    std::uint32_t urbFunction; // its low byte is the URB function code
    std::uint8_t request;      // bRequest
    std::uint16_t value;       // wValue
    std::uint16_t index;       // wIndex
    std::uint32_t length;      // at most usbControl::maxData
    bool deviceToHost;
};

namespace usbControl
{
constexpr std::uint32_t opcode = 0;
constexpr std::uint32_t urbFunction = 4;
constexpr std::uint32_t request = 8;
constexpr std::uint32_t value = 12;
constexpr std::uint32_t index = 16;
constexpr std::uint32_t length = 20;
constexpr std::uint32_t direction = 24; // nonzero: device to host
constexpr std::uint32_t data = 32;      // host-to-device data
constexpr std::uint32_t maxData = 64;
constexpr std::uint32_t bytes = data + maxData;
} // namespace usbControl
static_assert (isLaidOut ({{usbControl::opcode, 4},
                           {usbControl::urbFunction, 4},
                           {usbControl::request, 1},
                           {usbControl::value, 2},
                           {usbControl::index, 2},
                           {usbControl::length, 4},
                           {usbControl::direction, 1},
                           {usbControl::data, usbControl::maxData}},
                          usbControl::bytes));

constexpr std::uint32_t usbControlRecordSize = 256; // what the application sends and receives
static_assert (usbControl::bytes <= usbControlRecordSize);

// data: its first usbControl::maxData bytes are copied into the record.
inline void writeUsbControlRequest (void* record, const UsbControlRequest& control, const std::uint8_t* data) noexcept
{
    writeU32 (record, usbControl::opcode, USB_CONTROL);
    writeU32 (record, usbControl::urbFunction, control.urbFunction);
    writeU8 (record, usbControl::request, control.request);
    writeU16 (record, usbControl::value, control.value);
    writeU16 (record, usbControl::index, control.index);
    writeU32 (record, usbControl::length, control.length);
    writeU8 (record, usbControl::direction, control.deviceToHost ? 1 : 0);
    for (std::uint32_t i = 0; i < usbControl::maxData; ++i)
        writeU8 (record, usbControl::data + i, data[i]);
}

inline UsbControlRequest readUsbControlRequest (const void* record) noexcept
{
    return {readU32 (record, usbControl::urbFunction), readU8 (record, usbControl::request),
            readU16 (record, usbControl::value),       readU16 (record, usbControl::index),
            readU32 (record, usbControl::length),      readU8 (record, usbControl::direction) != 0};
}

//==============================================================================
// The routing matrix of ROUTE_GET and ROUTE_SET: i32 entries [D][k][S][j], nonzero when channel j
// of source S goes into channel k of destination D. Three destinations and three sources of six
// channels each.
constexpr std::uint32_t routeGroups = 3;
constexpr std::uint32_t routeChannels = 6;
constexpr std::uint32_t routeSide = routeGroups * routeChannels; // rows and columns
constexpr std::uint32_t routingMatrixEntries = routeSide * routeSide;
constexpr std::uint32_t routingMatrixBytes = routingMatrixEntries * 4;
static_assert (routingMatrixBytes == 1296);

constexpr std::uint32_t routeIndex (std::uint32_t destination, std::uint32_t destinationChannel, std::uint32_t source,
                                    std::uint32_t sourceChannel) noexcept
{
    return (destination * routeChannels + destinationChannel) * routeSide + source * routeChannels + sourceChannel;
}
static_assert (routeIndex (1, 0, 0, 0) == 108 && routeIndex (0, 1, 0, 0) == 18 && routeIndex (0, 0, 1, 0) == 6);

// ROUTE_SET request: the opcode, then the matrix.
constexpr std::uint32_t routeSetMatrixOffset = passthroughOpcodeBytes;
constexpr std::uint32_t routeSetRequestBytes = routeSetMatrixOffset + routingMatrixBytes;

} // namespace vel::channel
