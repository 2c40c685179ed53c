// Chapter 9 requests on endpoint 0: configuration, interface selection, status and vendor queries.
#include "HeadsetRequests.h"

#include <gtest/gtest.h>

namespace vel::usb
{
namespace
{

using test::requestIn;
using test::requestOut;

// Unlike the audio fixture, this one starts unconfigured, so each test can check behaviour before
// it calls test::configure itself.
class StandardRequests : public ::testing::Test
{
protected:
    VirtualHeadset headset;

    // Sends SET_INTERFACE (0x0B) to an interface recipient. The alternate goes in wValue and the
    // interface number in wIndex, the reverse of this helper's parameter order.
    ControlStatus setInterface (std::uint16_t interfaceNumber, std::uint16_t alternate)
    {
        return requestOut (headset, 0x01, 0x0B, alternate, interfaceNumber).status;
    }
};

TEST_F (StandardRequests, ConfigurationIsSetReadAndCleared)
{
    EXPECT_EQ (headset.configuration(), 0);
    // GET_CONFIGURATION (0x08) returns one byte: 0 while unconfigured, then the value most
    // recently accepted by SET_CONFIGURATION (0x09).
    EXPECT_EQ (requestIn (headset, 0x80, 0x08, 0, 0, 1).bytes, std::vector<std::uint8_t>{0});

    EXPECT_TRUE (requestOut (headset, 0x00, 0x09, 1, 0).succeeded());
    EXPECT_EQ (headset.configuration(), 1);
    EXPECT_EQ (requestIn (headset, 0x80, 0x08, 0, 0, 1).bytes, std::vector<std::uint8_t>{1});

    // Only configuration 1 is offered, so a value of 2 stalls. A value of 0 then returns the
    // device to the unconfigured state.
    EXPECT_EQ (requestOut (headset, 0x00, 0x09, 2, 0).status, ControlStatus::stall);
    EXPECT_EQ (headset.configuration(), 1) << "a refused configuration leaves the current one";

    EXPECT_TRUE (requestOut (headset, 0x00, 0x09, 0, 0).succeeded());
    EXPECT_EQ (headset.configuration(), 0);
}

TEST_F (StandardRequests, InterfaceSelectionFollowsTheDescriptors)
{
    EXPECT_EQ (setInterface (1, 1), ControlStatus::stall) << "no interface exists before configuration";

    // The form with false leaves every interface at alternate 0, as the final check of this test
    // relies on. The default form used elsewhere leaves interface 1 at alternate 1.
    test::configure (headset, false);
    struct Case
    {
        std::uint16_t interfaceNumber, alternate;
        ControlStatus expected;
    };
    // Interface 0 has only alternate 0, interfaces 1 and 2 have alternates 0 and 1, and interface
    // 3 does not exist. 0x0101 has interface 1 in its low byte and still stalls, so the whole of
    // wIndex is checked.
    for (const auto& c :
         {Case{0, 0, ControlStatus::ok}, Case{0, 1, ControlStatus::stall}, Case{1, 1, ControlStatus::ok},
          Case{2, 1, ControlStatus::ok}, Case{1, 2, ControlStatus::stall}, Case{3, 0, ControlStatus::stall},
          Case{0x0101, 0, ControlStatus::stall}})
        EXPECT_EQ (setInterface (c.interfaceNumber, c.alternate), c.expected)
            << "interface " << c.interfaceNumber << " alternate " << c.alternate;

    EXPECT_EQ (headset.alternateSetting (1), 1);
    EXPECT_EQ (headset.alternateSetting (2), 1);
    EXPECT_EQ (headset.alternateSetting (3), std::nullopt);
    EXPECT_TRUE (headset.endpointActive (0x01));
    EXPECT_TRUE (headset.endpointActive (0x82));
    // GET_INTERFACE (0x0A) to interface 2 returns its current alternate, which is 1.
    EXPECT_EQ (requestIn (headset, 0x81, 0x0A, 0, 2, 1).bytes, std::vector<std::uint8_t>{1});

    // Dropping interface 1 to alternate 0 turns off only its endpoint 0x01. Endpoint 0x82 belongs
    // to interface 2 and stays active.
    EXPECT_EQ (setInterface (1, 0), ControlStatus::ok);
    EXPECT_FALSE (headset.endpointActive (0x01));
    EXPECT_TRUE (headset.endpointActive (0x82));

    test::configure (headset, false);
    EXPECT_EQ (headset.alternateSetting (2), 0) << "SET_CONFIGURATION resets every interface";
}

TEST_F (StandardRequests, StatusAndHaltNeedAnExistingTarget)
{
    // GET_STATUS (0x00) returns two bytes. The device answers even when unconfigured, but an
    // endpoint answers only while an alternate that declares it is selected.
    EXPECT_EQ (requestIn (headset, 0x80, 0x00, 0, 0, 2).bytes, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ (requestIn (headset, 0x82, 0x00, 0, 0x82, 2).result.status, ControlStatus::stall)
        << "the microphone endpoint does not exist at alternate 0";

    test::configure (headset);
    EXPECT_EQ (requestIn (headset, 0x81, 0x00, 0, 2, 2).bytes, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ (requestIn (headset, 0x82, 0x00, 0, 0x82, 2).bytes, (std::vector<std::uint8_t>{0, 0}));
    EXPECT_EQ (requestIn (headset, 0x81, 0x00, 0, 5, 2).result.status, ControlStatus::stall);

    // Feature 0 is ENDPOINT_HALT and is accepted on existing endpoint 0x01 but stalls on endpoint
    // 0x02, which does not exist. Feature 1 on the device is remote wake-up, which is refused.
    EXPECT_TRUE (requestOut (headset, 0x02, 0x01, 0, 0x01).succeeded()) << "CLEAR_FEATURE(ENDPOINT_HALT)";
    EXPECT_EQ (requestOut (headset, 0x02, 0x01, 0, 0x02).status, ControlStatus::stall);
    EXPECT_EQ (requestOut (headset, 0x00, 0x01, 1, 0).status, ControlStatus::stall) << "no remote wake-up";
}

TEST_F (StandardRequests, AddressIsTakenOnlyBeforeConfiguration)
{
    // SET_ADDRESS (0x05) accepts 7. It stalls on 128, which does not fit the 7-bit address, and it
    // stalls once configured, keeping the old address.
    EXPECT_TRUE (requestOut (headset, 0x00, 0x05, 7, 0).succeeded());
    EXPECT_EQ (headset.address(), 7);
    EXPECT_EQ (requestOut (headset, 0x00, 0x05, 128, 0).status, ControlStatus::stall);

    test::configure (headset);
    EXPECT_EQ (requestOut (headset, 0x00, 0x05, 9, 0).status, ControlStatus::stall);
    EXPECT_EQ (headset.address(), 7);
}

TEST_F (StandardRequests, WrongDirectionOrRecipientStalls)
{
    test::configure (headset);
    struct Case
    {
        std::uint8_t type, request;
        std::uint16_t value, index;
        const char* what;
    };
    // Each case pairs a known request with the wrong direction bit or the wrong recipient, except
    // SYNCH_FRAME and 0x42, which the headset does not handle at all.
    for (const auto& c : {Case{0x00, 0x06, 0x0100, 0, "GET_DESCRIPTOR host to device"},
                          Case{0x81, 0x06, 0x0100, 0, "GET_DESCRIPTOR to an interface"},
                          Case{0x80, 0x09, 1, 0, "SET_CONFIGURATION device to host"},
                          Case{0x00, 0x0B, 1, 1, "SET_INTERFACE to the device"}, Case{0x80, 0x0C, 0, 0, "SYNCH_FRAME"},
                          Case{0x80, 0x42, 0, 0, "unknown request"}})
    {
        std::vector<std::uint8_t> buffer (18, 0);
        // wLength is 18 for device-to-host cases (bit 0x80 set) and 0 otherwise, so every stall
        // comes from the type or request and never from a length that does not fit the 18-byte
        // buffer.
        const SetupPacket setup{c.type, c.request, c.value, c.index,
                                static_cast<std::uint16_t> (c.type & 0x80 ? 18 : 0)};
        EXPECT_EQ (headset.control (setup, buffer).status, ControlStatus::stall) << c.what;
    }
    // The default configure left interface 1 at alternate 1, and even the refused SET_INTERFACE to
    // the device must not change it.
    EXPECT_EQ (headset.alternateSetting (1), 1) << "refused requests change nothing";
}

//==============================================================================

TEST (VendorRequests, FirmwareVersionAndStreamState)
{
    VirtualHeadset headset;
    // Vendor request 1 answers the device (0xC0) and interface 2 (0xC1) with the same 4 bytes even
    // though 64 are allowed. Interface 3 does not exist and stalls.
    EXPECT_EQ (requestIn (headset, 0xC0, 0x01, 0, 0, 64).bytes, (std::vector<std::uint8_t>{1, 7, 2, 0}));
    EXPECT_EQ (requestIn (headset, 0xC1, 0x01, 0, 2, 64).bytes, (std::vector<std::uint8_t>{1, 7, 2, 0}));
    EXPECT_EQ (requestIn (headset, 0xC1, 0x01, 0, 3, 64).result.status, ControlStatus::stall);

    test::configure (headset);
    // Endpoint 0x01 is set to 96000 and interface 2 is dropped to alternate 0, so the stream-state
    // reply reflects both changes.
    requestOut (headset, 0x22, 0x01, 0x0100, 0x01, test::rateBytes (96000));
    requestOut (headset, 0x01, 0x0B, 0, 2);
    EXPECT_EQ (requestIn (headset, 0xC0, 0x02, 0, 0, 64).bytes, (std::vector<std::uint8_t>{0x00, 0x77, 0x01, 0x01}))
        << "96000 Hz, headphones streaming, microphone idle";

    EXPECT_EQ (requestIn (headset, 0xC0, 0x03, 0, 0, 64).result.status, ControlStatus::stall);
    // 0x40 is a host-to-device vendor request, and the headset refuses every one of these.
    EXPECT_EQ (requestOut (headset, 0x40, 0x01, 0, 0, {1, 2, 3, 4}).status, ControlStatus::stall)
        << "the headset takes no vendor writes";
}

TEST (VendorRequests, LoaderReportsItselfAndHasNoStreams)
{
    VirtualHeadset headset (HeadsetModel::limited);
    // The limited model answers vendor request 1 even before configuration, differing only in the
    // last byte, while stream state (request 2) stalls.
    EXPECT_EQ (requestIn (headset, 0xC0, 0x01, 0, 0, 4).bytes, (std::vector<std::uint8_t>{1, 7, 2, 1}));
    EXPECT_EQ (requestIn (headset, 0xC0, 0x02, 0, 0, 4).result.status, ControlStatus::stall);
}

} // namespace
} // namespace vel::usb
