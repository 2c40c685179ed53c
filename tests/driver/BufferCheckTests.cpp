// Requests whose buffers do not hold their record fail without being carried out and without a
// byte of the reply written; the passthrough opcodes answer as the headset's empty pipe slots allow.
#include "DriverFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

// Builds a zero-filled record exactly size bytes long, with the opcode in its first 32-bit word,
// so the driver sees only as much input as the case names. Below four bytes the word does not fit,
// so every byte takes the opcode's low byte instead: passthroughRecord (USB_PIPES_PRESENT, 3)
// gives three such bytes.
Bytes passthroughRecord (std::uint32_t opcode, std::size_t size)
{
    Bytes record (size, 0);
    if (size >= 4)
        writeU32 (record.data(), 0, opcode);
    else
        std::fill (record.begin(), record.end(), (std::uint8_t) opcode);
    return record;
}

// Puts the opcode at offset 0, request fields at 4 and 8, the transfer length at 20 and the
// direction byte at 24. size must be at least 25 because byte 24 is written. A size of 31 gives a
// cut-short record, and a length of 65 gives a transfer the cases expect to be refused.
Bytes usbControlRecord (std::uint32_t length, std::size_t size = usbControlRecordSize)
{
    Bytes record (size, 0);
    writeU32 (record.data(), 0, USB_CONTROL);
    writeU32 (record.data(), 4, 0x17); // vendor request to the device
    record[8] = 0x01;                  // the firmware version
    writeU32 (record.data(), 20, length);
    record[24] = 1; // device to host
    return record;
}

struct BufferCase
{
    const char* label;
    std::uint32_t controlCode;
    Bytes input;
    std::size_t outputSize;
    NTSTATUS expected;
    // When true, the whole reply must still hold its 0xAB fill. It is false only where a
    // successful request writes the reply.
    bool replyUntouched;
};

class BufferCheckTest : public DriverFixture, public ::testing::WithParamInterface<BufferCase>
{
protected:
    void SetUp() override { ASSERT_TRUE (start()); }
};

// The output is prefilled with 0xAB so any byte the driver writes shows up. Statuses compare as
// text so a mismatch prints readable names. The mixer snapshot catches a refused SET_VOLUME (7 for
// VOLUME_PLAY12) that was applied anyway.
TEST_P (BufferCheckTest, StatusAndReply)
{
    const auto& c = GetParam();
    const auto mixerBefore = driver->getMixer().output;

    const auto reply = driver->send (c.controlCode, c.input, Bytes (c.outputSize, 0xAB));
    EXPECT_EQ (statusText (reply.status), statusText (c.expected));
    if (c.replyUntouched)
    {
        EXPECT_EQ (reply.output, Bytes (c.outputSize, 0xAB)) << "the reply was written";
    }
    EXPECT_EQ (driver->getMixer().output, mixerBefore) << "a refused request was carried out";
}

// resize pads with zeros or cuts off the tail, so volumeCommand (127) and volumeCommand (128)
// differ only in how much of the record the driver gets.
Bytes volumeCommand (std::size_t size)
{
    auto record = commandRecord (CMD_SET, SET_VOLUME, {VOLUME_PLAY12, 7});
    record.resize (size, 0);
    return record;
}

// Cases sit on both sides of each size edge. A ROUTE_GET reply of 1295 bytes fails and one of 1296
// succeeds; a ROUTE_SET input of 1299 fails and one of 1300 succeeds; a USB_PIPES_PRESENT reply of
// 3 fails and one of 4 succeeds. Pipe reads and writes with room enough still fail with
// STATUS_INSUFFICIENT_RESOURCES.
const BufferCase bufferCases[] = {
    {"commandInput127", IOCTL_DEVICE_COMMAND, volumeCommand (127), 128, STATUS_UNSUCCESSFUL, true},
    {"commandOutput127", IOCTL_DEVICE_COMMAND, volumeCommand (128), 127, STATUS_UNSUCCESSFUL, true},
    {"commandNoInput", IOCTL_DEVICE_COMMAND, {}, 128, STATUS_UNSUCCESSFUL, true},
    {"commandNoOutput", IOCTL_DEVICE_COMMAND, volumeCommand (128), 0, STATUS_UNSUCCESSFUL, true},
    {"commandNoBuffers", IOCTL_DEVICE_COMMAND, {}, 0, STATUS_UNSUCCESSFUL, true},
    {"statusOutput127", IOCTL_DEVICE_COMMAND, commandRecord (CMD_GET, GET_STATUS, {}), 127, STATUS_UNSUCCESSFUL, true},
    {"passthroughInput3", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_PIPES_PRESENT, 3), 4, STATUS_UNSUCCESSFUL,
     true},
    {"passthroughNoInput", IOCTL_USB_PASSTHROUGH, {}, 64, STATUS_UNSUCCESSFUL, true},
    {"pipesPresentReply3", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_PIPES_PRESENT, 4), 3, STATUS_UNSUCCESSFUL,
     true},
    {"pipesPresentReply4", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_PIPES_PRESENT, 4), 4, STATUS_SUCCESS, false},
    {"readPipeMissing", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_READ_PIPE, 4), 64, STATUS_INSUFFICIENT_RESOURCES,
     true},
    {"readPipeReply63", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_READ_PIPE, 4), 63, STATUS_UNSUCCESSFUL, true},
    {"writePipeMissing", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_WRITE_PIPE, 4), 64,
     STATUS_INSUFFICIENT_RESOURCES, true},
    {"reserved23", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_RESERVED_23, 4), 0, STATUS_SUCCESS, true},
    {"reserved24", IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_RESERVED_24, 4), 16, STATUS_SUCCESS, true},
    {"routeGetReply1295", IOCTL_USB_PASSTHROUGH, passthroughRecord (ROUTE_GET, 4), 1295, STATUS_UNSUCCESSFUL, true},
    {"routeGetReply1296", IOCTL_USB_PASSTHROUGH, passthroughRecord (ROUTE_GET, 4), 1296, STATUS_SUCCESS, false},
    {"routeSetInput1299", IOCTL_USB_PASSTHROUGH, passthroughRecord (ROUTE_SET, 1299), 0, STATUS_UNSUCCESSFUL, true},
    {"routeSetInput1300", IOCTL_USB_PASSTHROUGH, passthroughRecord (ROUTE_SET, 1300), 0, STATUS_SUCCESS, true},
    {"controlLength65", IOCTL_USB_PASSTHROUGH, usbControlRecord (65), 256, STATUS_UNSUCCESSFUL, true},
    {"controlShortRecord", IOCTL_USB_PASSTHROUGH, usbControlRecord (4, 31), 256, STATUS_UNSUCCESSFUL, true},
    {"controlVendorRead", IOCTL_USB_PASSTHROUGH, usbControlRecord (4), 256, STATUS_SUCCESS, true},
    {"unknownOpcode", IOCTL_USB_PASSTHROUGH, passthroughRecord (29, 4), 64, STATUS_UNSUCCESSFUL, true},
    {"unknownOpcodeZero", IOCTL_USB_PASSTHROUGH, passthroughRecord (0, 64), 64, STATUS_UNSUCCESSFUL, true},
    {"audioChannelNoInput", IOCTL_AUDIO_CHANNEL, {}, 0, STATUS_UNSUCCESSFUL, true},
};

// Each case is named by its label, so labels must be unique and valid as gtest names.
INSTANTIATE_TEST_SUITE_P (Buffers, BufferCheckTest, ::testing::ValuesIn (bufferCases),
                          [] (const auto& info) { return std::string (info.param.label); });

// An 8-byte reply shows that the answer is a single word: the first word reads 0 and the second
// keeps its fill.
TEST_F (DriverFixture, PipesPresentReportsNoPipes)
{
    ASSERT_TRUE (start());
    const auto reply = driver->send (IOCTL_USB_PASSTHROUGH, passthroughRecord (USB_PIPES_PRESENT, 4), Bytes (8, 0xAB));
    EXPECT_EQ (reply.status, STATUS_SUCCESS);
    EXPECT_EQ (u32At (reply.output, 0), 0u);
    EXPECT_EQ (u32At (reply.output, 4), 0xABABABABu);
}

// The log is cleared after start so that exactly one request counts. Its setup packet carries the
// record's fields: bRequest 0x01 from byte 8, wLength 4 from offset 20, and 0xC0 for a vendor read
// from the device.
TEST_F (DriverFixture, UsbControlReachesTheHeadset)
{
    ASSERT_TRUE (start());
    driver->headset()->clearRequestLog();
    const auto reply = driver->send (IOCTL_USB_PASSTHROUGH, usbControlRecord (4), Bytes (256, 0));
    EXPECT_EQ (reply.status, STATUS_SUCCESS);
    const auto log = driver->headset()->requestLog();
    ASSERT_EQ (log.size(), 1u);
    EXPECT_EQ (log[0].setup.bmRequestType, 0xC0);
    EXPECT_EQ (log[0].setup.bRequest, 0x01);
    EXPECT_EQ (log[0].setup.wLength, 4);
}

// The reply has four bytes more than the matrix, and the word just past the matrix must keep its
// 0xAB fill.
TEST_F (DriverFixture, RouteGetWritesOnlyTheMatrix)
{
    ASSERT_TRUE (start());
    const auto reply =
        driver->send (IOCTL_USB_PASSTHROUGH, passthroughRecord (ROUTE_GET, 4), Bytes (routingMatrixBytes + 4, 0xAB));
    ASSERT_EQ (reply.status, STATUS_SUCCESS);
    EXPECT_EQ (u32At (reply.output, routingMatrixBytes), 0xABABABABu);
}

} // namespace
} // namespace vel::drivertest
