// Raw USB requests from user processes (SET_USB_QUERY and USB_CONTROL) reach the headset only as
// class and vendor requests, or as a descriptor read: anything else could reconfigure the device
// under the driver's own streams and silence it for every user until a replug.
#include "DriverFixture.h"

namespace vel::drivertest
{
namespace
{
using namespace vel::channel;

struct RawRequest
{
    const char* label;
    std::uint32_t function;
    std::uint8_t request;
    std::uint16_t value;
    std::uint16_t index;
    bool deviceToHost;
};

class RawRequestTest : public DriverFixture, public ::testing::WithParamInterface<RawRequest>
{
protected:
    void SetUp() override { ASSERT_TRUE (start()); }

    // The state a streaming headset must keep: configured, both streaming interfaces carrying data.
    void expectStillStreaming()
    {
        auto headset = driver->headset();
        EXPECT_EQ (headset->configuration(), 1u) << "the headset was unconfigured";
        EXPECT_TRUE (headset->endpointActive (0x82)) << "the microphone (the clock) stopped";
        EXPECT_TRUE (headset->endpointActive (0x01)) << "the headphones stopped";
        EXPECT_TRUE (headset->requestLog().empty()) << "the headset was sent the request";
    }
};

// A query always reads: it runs on the reading requests only.
class RawQueryTest : public RawRequestTest
{
};

TEST_P (RawQueryTest, IsNotSentAndRepliesZeros)
{
    const auto& c = GetParam();
    driver->headset()->clearRequestLog();

    const auto reply = driver->command (CMD_SET, SET_USB_QUERY, {c.function, c.request, c.value, c.index});
    EXPECT_EQ (reply.status, STATUS_SUCCESS);
    EXPECT_EQ (u32At (reply.output, 0), 0u);
    expectStillStreaming();
}

TEST_P (RawRequestTest, ControlRecordIsRefused)
{
    const auto& c = GetParam();
    driver->headset()->clearRequestLog();

    Bytes record (usbControlRecordSize, 0);
    writeU32 (record.data(), 0, USB_CONTROL);
    writeU32 (record.data(), 4, c.function);
    record[8] = c.request;
    writeU32 (record.data(), 12, c.value);
    writeU32 (record.data(), 16, c.index);
    writeU32 (record.data(), 20, c.deviceToHost ? 18 : 0);
    record[24] = c.deviceToHost ? 1 : 0;

    const auto reply = driver->send (IOCTL_USB_PASSTHROUGH, record, Bytes (usbControlRecordSize, 0));
    EXPECT_EQ (statusText (reply.status), statusText (STATUS_INVALID_DEVICE_REQUEST));
    expectStillStreaming();
}

// Function codes are URB functions; request, value and index land where the URB of that function
// keeps them, as the driver builds every such request on one layout.
const RawRequest refusedReads[] = {
    {"selectConfigurationZero", 0x00, 0, 0, 0, true}, // `velctl query 0 0 0 0`
    {"selectInterface", 0x01, 0, 0, 1, true},
    {"abortPipe", 0x02, 0, 0, 0, true},
    {"standardRequest", 0x08, 0x06, 0x0100, 0, true},
    {"standardSetConfiguration", 0x08, 0x09, 0, 0, true},
    {"bulkTransfer", 0x09, 0, 0, 0, true},
    {"isochronousTransfer", 0x0A, 0, 0, 0, true},
    {"resetPipe", 0x1E, 0, 0, 0x82, true},
    {"unknownFunction", 0xFF, 0, 0, 0, true},
};
const RawRequest refusedWrites[] = {
    {"selectConfigurationZeroOut", 0x00, 0, 0, 0, false},
    {"standardSetConfigurationOut", 0x08, 0x09, 0, 0, false},
    {"standardSetInterfaceOut", 0x08, 0x0B, 0, 1, false},
    {"descriptorWrite", 0x0B, 0, 0x0100, 0, false},
};

auto labelOf = [] (const auto& info) { return std::string (info.param.label); };
INSTANTIATE_TEST_SUITE_P (RefusedReads, RawQueryTest, ::testing::ValuesIn (refusedReads), labelOf);
INSTANTIATE_TEST_SUITE_P (RefusedReads, RawRequestTest, ::testing::ValuesIn (refusedReads), labelOf);
INSTANTIATE_TEST_SUITE_P (RefusedWrites, RawRequestTest, ::testing::ValuesIn (refusedWrites), labelOf);

//==============================================================================
class PermittedRawRequestTest : public DriverFixture
{
protected:
    void SetUp() override { ASSERT_TRUE (start()); }
};

TEST_F (PermittedRawRequestTest, ClassVendorAndDescriptorReadsStillReachTheHeadset)
{
    // GET_CUR sampling frequency of the microphone endpoint, the vendor firmware version, and the
    // device descriptor.
    EXPECT_EQ (u32At (driver->command (CMD_SET, SET_USB_QUERY, {0x1C, 0x81, 0x0100, 0x82}).output, 0), 48000u);
    EXPECT_EQ (driver->command (CMD_SET, SET_USB_QUERY, {0x17, 0x01, 0, 0}).output[0], 1u);
    const auto descriptor = driver->command (CMD_SET, SET_USB_QUERY, {0x0B, 0x06, 0x0100, 0}).output;
    EXPECT_EQ (descriptor[0], 18u);
    EXPECT_EQ (descriptor[1], 1u);

    Bytes record (usbControlRecordSize, 0);
    writeU32 (record.data(), 0, USB_CONTROL);
    writeU32 (record.data(), 4, 0x1C); // SET_CUR sampling frequency on the headphone endpoint
    record[8] = 0x01;
    writeU32 (record.data(), 12, 0x0100);
    writeU32 (record.data(), 16, 0x01);
    writeU32 (record.data(), 20, 3);
    record[usbControl::data] = 0x80;
    record[usbControl::data + 1] = 0xBB;
    EXPECT_EQ (statusText (driver->send (IOCTL_USB_PASSTHROUGH, record, Bytes (usbControlRecordSize, 0)).status),
               statusText (STATUS_SUCCESS));
    EXPECT_EQ (driver->headset()->samplingFrequency (0x01), 48000u);
}

} // namespace
} // namespace vel::drivertest
