// Audio class requests: sampling frequency per endpoint and the headphone master volume.
#include "HeadsetRequests.h"

#include <gtest/gtest.h>

namespace vel::usb
{
namespace
{

using test::rateBytes;
using test::requestIn;
using test::requestOut;
using test::volumeBytes;

// The control selector sits in the high byte of wValue, so 0x0100 selects control 1 and 0x0200
// control 2. The low byte is the channel, and 0 means master. The cases below send 0x0201 as "left
// channel" and 0x0100 as "mute".
constexpr std::uint16_t samplingFrequency = 0x0100;
constexpr std::uint16_t masterVolume = 0x0200;
// For a unit request, wIndex carries the entity id in the high byte and the interface number in
// the low byte. So 0x0200 means unit 2 on interface 0, and the case that sends 0x0201 is labelled
// "unit 2 on interface 1".
constexpr std::uint16_t volumeUnitOnInterface0 = 0x0200;

// Each test starts from a configured headset, so the streaming endpoints and the volume unit
// exist. The tests at the end of the file build their own headsets to show what happens when they
// do not.
class AudioRequests : public ::testing::Test
{
protected:
    AudioRequests() { test::configure (headset); }

    // Sends SET_CUR (0x01) with bmRequestType 0x22, which is host to device, class request,
    // endpoint recipient. The endpoint goes in wIndex, and only the status is returned.
    ControlStatus setRate (std::uint8_t endpoint, std::uint32_t rate)
    {
        return requestOut (headset, 0x22, 0x01, samplingFrequency, endpoint, rateBytes (rate)).status;
    }

    // The caller picks the request: 0x81 for GET_CUR, 0x82 for GET_MIN or 0x83 for GET_MAX. It
    // always asks for 3 bytes, the size of the frequency control.
    std::vector<std::uint8_t> getRate (std::uint8_t request, std::uint8_t endpoint)
    {
        return requestIn (headset, 0xA2, request, samplingFrequency, endpoint, 3).bytes;
    }

    // Sends SET_CUR with bmRequestType 0x21, which is class request, interface recipient, aimed at
    // the master volume of unit 2 on interface 0.
    ControlStatus setVolume (std::int16_t volume)
    {
        return requestOut (headset, 0x21, 0x01, masterVolume, volumeUnitOnInterface0, volumeBytes (volume)).status;
    }

    VirtualHeadset headset;
};

TEST_F (AudioRequests, EachEndpointKeepsItsOwnRate)
{
    EXPECT_EQ (headset.samplingFrequency (0x01), 48000u);
    EXPECT_EQ (headset.samplingFrequency (0x82), 48000u);
    EXPECT_EQ (headset.samplingFrequency (0x02), 0u) << "no such endpoint";

    // The list ends on 48000, which puts endpoint 0x01 back at its starting rate. The later check
    // that 0x01 still reads 48000 after 0x82 changed then shows that the two endpoints share no
    // state.
    for (auto rate : {44100u, 96000u, 48000u})
    {
        EXPECT_EQ (setRate (0x01, rate), ControlStatus::ok);
        EXPECT_EQ (headset.samplingFrequency (0x01), rate);
        EXPECT_EQ (getRate (0x81, 0x01), rateBytes (rate));
    }

    EXPECT_EQ (setRate (0x82, 44100), ControlStatus::ok);
    EXPECT_EQ (headset.samplingFrequency (0x82), 44100u);
    EXPECT_EQ (headset.samplingFrequency (0x01), 48000u);
    EXPECT_EQ (getRate (0x81, 0x82), rateBytes (44100));

    // GET_MIN and GET_MAX report the ends of the offered list, not the current rate. GET_MIN on
    // 0x82 gives 44100 and GET_MAX on 0x01 gives 96000, whatever each endpoint is set to.
    EXPECT_EQ (getRate (0x82, 0x82), rateBytes (44100)) << "GET_MIN";
    EXPECT_EQ (getRate (0x83, 0x01), rateBytes (96000)) << "GET_MAX";
    EXPECT_EQ (requestIn (headset, 0xA2, 0x84, samplingFrequency, 0x01, 3).result.status, ControlStatus::stall)
        << "GET_RES of a discrete list";
}

TEST_F (AudioRequests, UnsupportedRatesAndMalformedRateRequestsStall)
{
    // Each value is off the 44100/48000/96000 list, including the near miss 44099 and 0xFFFFFF,
    // the largest value that fits in three bytes.
    for (auto rate : {0u, 8000u, 32000u, 44099u, 88200u, 192000u, 0xFFFFFFu})
        EXPECT_EQ (setRate (0x01, rate), ControlStatus::stall) << rate;
    EXPECT_EQ (headset.samplingFrequency (0x01), 48000u) << "a refused rate leaves the old one";

    struct Case
    {
        std::uint8_t type;
        std::uint16_t value, index;
        std::vector<std::uint8_t> data;
        const char* what;
    };
    // Each case differs from a valid SET_CUR in exactly one field: the endpoint, the control
    // selector, the data length, or the recipient (0x20 addresses the device). A stall therefore
    // points at that one field.
    for (const auto& c : {Case{0x22, 0x0100, 0x0002, rateBytes (44100), "endpoint 2 does not exist"},
                          Case{0x22, 0x0100, 0x0081, rateBytes (44100), "endpoint 0x81 does not exist"},
                          Case{0x22, 0x0200, 0x0001, rateBytes (44100), "pitch control is not offered"},
                          Case{0x22, 0x0100, 0x0001, {0x44, 0xAC}, "two bytes for a three-byte control"},
                          Case{0x22, 0x0100, 0x0001, {0x44, 0xAC, 0x00, 0x00}, "four bytes"},
                          Case{0x20, 0x0100, 0x0001, rateBytes (44100), "addressed to the device"}})
    {
        EXPECT_EQ (requestOut (headset, c.type, 0x01, c.value, c.index, c.data).status, ControlStatus::stall) << c.what;
        // After every refused request the rate must still be the starting 48000.
        EXPECT_EQ (headset.samplingFrequency (0x01), 48000u) << c.what;
    }
}

TEST_F (AudioRequests, VolumeIsSetReadAndClampedToItsRange)
{
    // The starting volume is 0. In the audio class's 1/256 dB units, GET_MIN -11520 is -45 dB,
    // GET_MAX 0 is 0 dB, and GET_RES 256 is a 1 dB step.
    EXPECT_EQ (headset.volume(), 0);
    EXPECT_EQ (requestIn (headset, 0xA1, 0x82, masterVolume, volumeUnitOnInterface0, 2).bytes, volumeBytes (-11520));
    EXPECT_EQ (requestIn (headset, 0xA1, 0x83, masterVolume, volumeUnitOnInterface0, 2).bytes, volumeBytes (0));
    EXPECT_EQ (requestIn (headset, 0xA1, 0x84, masterVolume, volumeUnitOnInterface0, 2).bytes, volumeBytes (256));

    struct Case
    {
        std::int16_t sent, held;
    };
    // A value inside [-11520, 0] is held as sent, and a value outside is clamped to the nearer
    // end. For example, 256 becomes 0 and -32768 becomes -11520. A clamped SET_CUR still answers
    // ok rather than stalling.
    for (const auto& c : {Case{-2560, -2560}, Case{-11520, -11520}, Case{-1, -1}, Case{0, 0}, Case{256, 0},
                          Case{32767, 0}, Case{-11521, -11520}, Case{-32768, -11520}})
    {
        EXPECT_EQ (setVolume (c.sent), ControlStatus::ok) << c.sent;
        EXPECT_EQ (headset.volume(), c.held) << c.sent;
        EXPECT_EQ (requestIn (headset, 0xA1, 0x81, masterVolume, volumeUnitOnInterface0, 2).bytes,
                   volumeBytes (c.held));
    }
}

TEST_F (AudioRequests, VolumeRequestsToAnythingButTheMasterVolumeStall)
{
    // Setting -512 first makes any wrongly accepted request below visible, because each of them
    // carries 0 and would move the volume off -512.
    setVolume (-512);
    struct Case
    {
        std::uint16_t value, index;
        std::vector<std::uint8_t> data;
        const char* what;
    };
    for (const auto& c : {Case{0x0201, 0x0200, volumeBytes (0), "left channel"}, Case{0x0100, 0x0200, {0}, "mute"},
                          Case{0x0200, 0x0300, volumeBytes (0), "unit 3"},
                          Case{0x0200, 0x0201, volumeBytes (0), "unit 2 on interface 1"},
                          Case{0x0200, 0x0200, {0}, "one byte"}, Case{0x0200, 0x0200, {0, 0, 0}, "three bytes"}})
    {
        EXPECT_EQ (requestOut (headset, 0x21, 0x01, c.value, c.index, c.data).status, ControlStatus::stall) << c.what;
    }
    EXPECT_EQ (headset.volume(), -512);
}

TEST_F (AudioRequests, AnOversizedReadGetsTheControlsSize)
{
    // A raw query asks for 64 bytes of anything; the device answers with what the control holds.
    setVolume (-768);
    // wLength asks for 64 bytes, but the reply is cut to the control's 2 bytes, and
    // bytesTransferred reports what was actually sent.
    const auto reply = requestIn (headset, 0xA1, 0x81, masterVolume, volumeUnitOnInterface0, 64);
    EXPECT_EQ (reply.result.bytesTransferred, 2u);
    EXPECT_EQ (reply.bytes, volumeBytes (-768));
    EXPECT_EQ (requestIn (headset, 0xA2, 0x81, samplingFrequency, 0x82, 64).result.bytesTransferred, 3u);
}

//==============================================================================

TEST (AudioRequestsOutsideTheAudioFunction, StallBeforeConfigurationAndOnTheLoader)
{
    // Two ways the audio function can be absent. A known1 headset that is never configured has no
    // interfaces at all. A limited headset that is configured has only interface 0. Every audio
    // request stalls either way, and the volume stays 0.
    for (auto model : {HeadsetModel::known1, HeadsetModel::limited})
    {
        SCOPED_TRACE (std::string (toString (model)));
        VirtualHeadset headset (model);
        if (model == HeadsetModel::limited)
            test::configure (headset, false);

        EXPECT_EQ (requestOut (headset, 0x22, 0x01, samplingFrequency, 0x01, rateBytes (44100)).status,
                   ControlStatus::stall);
        EXPECT_EQ (requestIn (headset, 0xA2, 0x81, samplingFrequency, 0x82, 3).result.status, ControlStatus::stall);
        EXPECT_EQ (requestOut (headset, 0x21, 0x01, masterVolume, volumeUnitOnInterface0, volumeBytes (-256)).status,
                   ControlStatus::stall);
        EXPECT_EQ (requestIn (headset, 0xA1, 0x81, masterVolume, volumeUnitOnInterface0, 2).result.status,
                   ControlStatus::stall);
        EXPECT_EQ (headset.volume(), 0);
    }
}

TEST (AudioRequestsOutsideTheAudioFunction, LoaderOffersOnlyInterfaceZero)
{
    VirtualHeadset headset (HeadsetModel::limited);
    test::configure (headset, false);
    EXPECT_EQ (headset.configuration(), 1);
    // SET_INTERFACE takes the alternate in wValue and the interface in wIndex. So (1, 1) asks for
    // interface 1 alternate 1, and (1, 0) asks for interface 0 alternate 1. On this model only
    // interface 0 alternate 0 is accepted.
    EXPECT_TRUE (requestOut (headset, 0x01, 0x0B, 0, 0).succeeded());
    EXPECT_EQ (requestOut (headset, 0x01, 0x0B, 1, 1).status, ControlStatus::stall);
    EXPECT_EQ (requestOut (headset, 0x01, 0x0B, 1, 0).status, ControlStatus::stall);
    EXPECT_EQ (headset.alternateSetting (1), std::nullopt);
    EXPECT_EQ (headset.samplingFrequency (0x01), 0u);
    EXPECT_FALSE (headset.endpointActive (0x82));
}

} // namespace
} // namespace vel::usb
