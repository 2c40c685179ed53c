// The descriptors are read the way a host stack reads them: generically, chaining bLength, so that a
// wrong length or count anywhere breaks the walk rather than a single hand-picked byte.
#include "HeadsetRequests.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace vel::usb
{
namespace
{

using test::requestIn;

// Reads a little-endian 16-bit value, so {0x00, 0x02} gives 0x0200. Shift binds tighter than |, so
// no extra parentheses are needed. at() throws on a short vector, so a truncated descriptor fails
// the test instead of reading past the end.
std::uint16_t word (const std::vector<std::uint8_t>& b, std::size_t at)
{
    return static_cast<std::uint16_t> (b.at (at) | b.at (at + 1) << 8);
}

// Holds the raw bytes of one descriptor. type() needs at least 2 bytes, which the walk guarantees
// by rejecting any bLength under 2. subtype() gives 0 for a 2-byte descriptor.
struct Descriptor
{
    std::vector<std::uint8_t> bytes;
    std::uint8_t type() const { return bytes[1]; }
    std::uint8_t subtype() const { return bytes.size() > 2 ? bytes[2] : 0; }
};

struct Endpoint
{
    std::uint8_t address;
    std::uint8_t attributes;
    std::uint16_t maxPacket;
    // The defaulted equality lets whole endpoint lists be compared against a ModelCase in one
    // expectation.
    friend bool operator== (const Endpoint&, const Endpoint&) = default;
};

struct AlternateSetting
{
    Descriptor interface;
    std::vector<Descriptor> classSpecific; // what follows the interface, endpoints excluded
    std::vector<Endpoint> endpoints;
    // Holds every descriptor after the setting's first endpoint that is not itself an endpoint,
    // without recording which endpoint it followed.
    std::vector<Descriptor> endpointClassSpecific;
};

// Interface number -> alternate setting -> its descriptors.
using InterfaceMap = std::map<int, std::map<int, AlternateSetting>>;

// Keeps only the low byte of each UTF-16LE code unit after the 2-byte header, so {6, 3, 'A', 0,
// 'B', 0} gives "AB". A trailing odd byte is ignored, and characters above 0xFF lose their high
// byte.
std::string decodeString (const std::vector<std::uint8_t>& d)
{
    std::string s;
    for (std::size_t i = 2; i + 1 < d.size(); i += 2)
        s.push_back (static_cast<char> (d[i]));
    return s;
}

// Parses in two passes. The first splits the bytes into descriptors by chaining bLength. The
// second groups them under the most recent interface descriptor by interface number and alternate.
class ConfigurationWalk
{
public:
    explicit ConfigurationWalk (const std::vector<std::uint8_t>& bytes)
    {
        std::size_t offset = 0;
        while (offset < bytes.size())
        {
            const auto length = bytes[offset];
            // A bLength of 0 would never advance the offset, 1 would leave no type byte, and a
            // length running past the end means the total and the chain disagree. On error, all
            // keeps what was split so far and interfaces stays empty.
            if (length < 2 || offset + length > bytes.size())
            {
                error =
                    "descriptor at offset " + std::to_string (offset) + " has bad length " + std::to_string (length);
                return;
            }
            all.push_back ({{bytes.begin() + long (offset), bytes.begin() + long (offset + length)}});
            offset += length;
        }

        AlternateSetting* current = nullptr;
        // Starting at 1 skips the first descriptor, which the tests check is the configuration
        // header (type 0x02).
        for (std::size_t i = 1; i < all.size(); ++i)
        {
            const auto& d = all[i];
            if (d.type() == 0x04)
            {
                // bytes[2] is bInterfaceNumber and bytes[3] is bAlternateSetting. operator[]
                // creates the entry. A repeated pair would replace the interface descriptor but
                // keep appending to the same lists.
                current = &interfaces[d.bytes[2]][d.bytes[3]];
                current->interface = d;
            }
            else if (current == nullptr)
            {
                error = "descriptor before the first interface";
                return;
            }
            else if (d.type() == 0x05)
            {
                // Offset 2 is bEndpointAddress, 3 is bmAttributes and 4 to 5 is wMaxPacketSize.
                current->endpoints.push_back ({d.bytes[2], d.bytes[3], word (d.bytes, 4)});
            }
            else if (current->endpoints.empty())
            {
                current->classSpecific.push_back (d);
            }
            else
            {
                current->endpointClassSpecific.push_back (d);
            }
        }
    }

    // Stays empty when both passes finish, which every test asserts before using the other fields.
    std::string error;
    std::vector<Descriptor> all;
    InterfaceMap interfaces;
};

//==============================================================================

struct ModelCase
{
    HeadsetModel model;
    UsbIds ids;
    std::string product;
    std::set<int> interfaceNumbers;
    std::vector<Endpoint> endpoints; // over all alternate settings
};

class DescriptorsPerModel : public ::testing::TestWithParam<ModelCase>
{
};

TEST_P (DescriptorsPerModel, DeviceDescriptorCarriesTheModelsIdentity)
{
    const auto& c = GetParam();
    VirtualHeadset headset (c.model, "SN-42");

    // Fixed device descriptor offsets: bLength at 0, bDescriptorType at 1, bcdUSB at 2,
    // bDeviceClass at 4, bMaxPacketSize0 at 7, idVendor at 8, idProduct at 10 and
    // bNumConfigurations at 17.
    const auto [result, d] = requestIn (headset, 0x80, 0x06, 0x0100, 0, 18);
    ASSERT_EQ (result, (ControlResult{ControlStatus::ok, 18}));
    EXPECT_EQ (d[0], 18);
    EXPECT_EQ (d[1], 0x01);
    EXPECT_EQ (word (d, 2), 0x0200);
    EXPECT_EQ (d[4], 0) << "class is declared per interface";
    EXPECT_EQ (d[7], 64);
    EXPECT_EQ ((UsbIds{word (d, 8), word (d, 10)}), c.ids);
    EXPECT_EQ (headset.ids(), c.ids);
    EXPECT_EQ (d[17], 1);

    // Reads string descriptor index in language 0x0409. bLength must equal the reply size, so a
    // string cut short by the 255-byte limit or padded beyond its length fails.
    const auto stringAt = [&] (std::uint8_t index)
    {
        auto reply = requestIn (headset, 0x80, 0x06, std::uint16_t (0x0300 | index), 0x0409, 255);
        EXPECT_TRUE (reply.result.succeeded());
        EXPECT_EQ (reply.bytes.at (0), reply.bytes.size());
        EXPECT_EQ (reply.bytes.at (1), 0x03);
        return decodeString (reply.bytes);
    };
    // The indices come from iManufacturer, iProduct and iSerialNumber at offsets 14 to 16, so a
    // wrong index fails these expectations even if every string exists.
    EXPECT_EQ (stringAt (d[14]), "Vel Taro");
    EXPECT_EQ (stringAt (d[15]), c.product);
    EXPECT_EQ (stringAt (d[16]), "SN-42");
}

TEST_P (DescriptorsPerModel, ConfigurationChainsToItsTotalLength)
{
    const auto& c = GetParam();
    VirtualHeadset headset (c.model);

    // The first 9 bytes are the configuration header, whose wTotalLength at offset 2 then sets the
    // exact size of the second read.
    const auto header = requestIn (headset, 0x80, 0x06, 0x0200, 0, 9);
    ASSERT_EQ (header.result, (ControlResult{ControlStatus::ok, 9}));
    const auto total = word (header.bytes, 2);

    const auto full = requestIn (headset, 0x80, 0x06, 0x0200, 0, total);
    ASSERT_EQ (full.result.bytesTransferred, total);
    EXPECT_EQ (full.bytes, headset.configurationDescriptor());

    ConfigurationWalk walk (full.bytes);
    ASSERT_EQ (walk.error, "");
    ASSERT_EQ (walk.all.front().type(), 0x02);
    // bNumInterfaces counts interface numbers, not alternates, which is why it is compared with
    // the set's size.
    EXPECT_EQ (walk.all.front().bytes[4], c.interfaceNumbers.size()) << "bNumInterfaces";
    EXPECT_EQ (walk.all.front().bytes[5], 1) << "bConfigurationValue";

    std::set<int> numbers;
    std::vector<Endpoint> endpoints;
    // The maps iterate in ascending order, so endpoints are collected interface by interface. That
    // is why each expected list has 0x01 from interface 1 before 0x82 from interface 2.
    for (const auto& [number, alternates] : walk.interfaces)
    {
        numbers.insert (number);
        int expectedAlternate = 0;
        for (const auto& [alternate, setting] : alternates)
        {
            // The alternates must run 0, 1, 2 and so on with no gap.
            EXPECT_EQ (alternate, expectedAlternate++) << "alternates of interface " << number << " are dense";
            EXPECT_EQ (setting.interface.bytes[4], setting.endpoints.size())
                << "bNumEndpoints of interface " << number << " alt " << alternate;
            endpoints.insert (endpoints.end(), setting.endpoints.begin(), setting.endpoints.end());
        }
    }
    EXPECT_EQ (numbers, c.interfaceNumbers);
    EXPECT_EQ (endpoints, c.endpoints);
}

// The three full models share interfaces and endpoints and differ only in ids and product string.
// The limited model shares known1's ids but has only interface 0 and no endpoint. Each test name
// comes from toString of the model.
INSTANTIATE_TEST_SUITE_P (
    Models, DescriptorsPerModel,
    ::testing::Values (
        ModelCase{
            HeadsetModel::known1, {0x20B1, 0x30D1}, "Vel Taro K1", {0, 1, 2}, {{0x01, 0x09, 388}, {0x82, 0x05, 196}}},
        ModelCase{HeadsetModel::known2,
                  {0x20B1, 0x30D2},
                  "Vel Taro K1 Pro",
                  {0, 1, 2},
                  {{0x01, 0x09, 388}, {0x82, 0x05, 196}}},
        ModelCase{HeadsetModel::other,
                  {0x20B1, 0x0008},
                  "USB Audio Headset",
                  {0, 1, 2},
                  {{0x01, 0x09, 388}, {0x82, 0x05, 196}}},
        ModelCase{HeadsetModel::limited, {0x20B1, 0x30D1}, "Vel Taro K1 (loader)", {0}, {}}),
    [] (const auto& info) { return std::string (toString (info.param.model)); });

//==============================================================================

class AudioFunction : public ::testing::Test
{
protected:
    VirtualHeadset headset;
    // Members are built in declaration order, so headset exists before walk reads its
    // configuration descriptor. Swapping the two lines would read an unconstructed object.
    ConfigurationWalk walk{headset.configurationDescriptor()};
};

TEST_F (AudioFunction, ControlInterfaceDescribesAConnectedTopology)
{
    ASSERT_EQ (walk.error, "");
    const auto& control = walk.interfaces.at (0).at (0);
    // Interface class 1 with subclass 1 is the audio control interface.
    EXPECT_EQ (control.interface.bytes[5], 0x01);
    EXPECT_EQ (control.interface.bytes[6], 0x01);

    ASSERT_FALSE (control.classSpecific.empty());
    const auto& header = control.classSpecific.front().bytes;
    // The class-specific header has subtype 1. Its wTotalLength at offset 5 must cover every
    // class-specific descriptor of the interface, header included. The bytes after offset 7 are
    // bInCollection (2) and the streaming interfaces 1 and 2.
    ASSERT_EQ (header[2], 0x01);
    EXPECT_EQ (word (header, 3), 0x0100) << "bcdADC";
    std::size_t classSpecificLength = 0;
    for (const auto& d : control.classSpecific)
        classSpecificLength += d.bytes.size();
    EXPECT_EQ (word (header, 5), classSpecificLength);
    EXPECT_EQ (std::vector<std::uint8_t> (header.begin() + 7, header.end()), (std::vector<std::uint8_t>{2, 1, 2}));

    // Entity id -> (subtype, terminal type or 0, source id or 0)
    struct Entity
    {
        std::uint8_t subtype;
        std::uint16_t terminalType;
        std::uint8_t source;
    };
    std::map<int, Entity> entities;
    // The id is always at byte 3. An input terminal (subtype 2) has no source. An output terminal
    // (subtype 3) takes its source from byte 7. A feature unit (subtype 6) takes its source from
    // byte 4 and bControlSize from byte 5.
    for (const auto& d : control.classSpecific)
    {
        const auto& b = d.bytes;
        ASSERT_EQ (d.type(), 0x24);
        if (d.subtype() == 0x02)
            entities[b[3]] = {0x02, word (b, 4), 0};
        else if (d.subtype() == 0x03)
            entities[b[3]] = {0x03, word (b, 4), b[7]};
        else if (d.subtype() == 0x06)
        {
            entities[b[3]] = {0x06, 0, b[4]};
            // 7 fixed bytes plus bControlSize for each of master and two channels. With a control
            // size of 1 that is 10 bytes.
            ASSERT_EQ (b.size(), 7u + 3u * b[5]) << "feature unit length for master + 2 channels";
            EXPECT_EQ (b[3], 2);
            // b[6] is the master channel's bmaControls, and bit 1 in it is the volume control.
            EXPECT_EQ (b[6] & 0x02, 0x02) << "master volume control";
        }
    }

    for (const auto& [id, e] : entities)
    {
        if (e.source != 0)
        {
            // A nonzero source that names no entity would break the path walk below.
            EXPECT_TRUE (entities.contains (e.source)) << "entity " << id << " names missing source " << int (e.source);
        }
    }

    // Follow both paths from their outputs back to their inputs.
    const auto pathTo = [&] (std::uint16_t outputType)
    {
        // For each output terminal of the wanted type, the walk follows source links until it
        // reaches an id not in the map, such as the 0 an input terminal stores. It records each
        // terminal type, with 0x0006 marking the feature unit.
        std::vector<std::uint16_t> types;
        for (const auto& [id, e] : entities)
            if (e.subtype == 0x03 && e.terminalType == outputType)
                for (auto at = id; entities.contains (at); at = entities.at (at).source)
                    types.push_back (entities.at (at).subtype == 0x06 ? 0x0006 : entities.at (at).terminalType);
        return types;
    };
    EXPECT_EQ (pathTo (0x0302), (std::vector<std::uint16_t>{0x0302, 0x0006, 0x0101}))
        << "stream -> volume -> headphones";
    EXPECT_EQ (pathTo (0x0101), (std::vector<std::uint16_t>{0x0101, 0x0201})) << "microphone -> stream";
}

TEST_F (AudioFunction, StreamingInterfacesOfferTheThreeRatesAtSixteenBits)
{
    ASSERT_EQ (walk.error, "");
    struct Expected
    {
        int interfaceNumber;
        int channels;
        std::uint8_t endpoint;
    };
    for (const auto& e : {Expected{1, 2, 0x01}, Expected{2, 1, 0x82}})
    {
        SCOPED_TRACE (e.interfaceNumber);
        const auto& alternates = walk.interfaces.at (e.interfaceNumber);
        // Each streaming interface has exactly two alternates: 0 with no endpoint and 1 carrying
        // the stream.
        ASSERT_EQ (alternates.size(), 2u);
        EXPECT_TRUE (alternates.at (0).endpoints.empty()) << "alternate 0 reserves no bandwidth";

        const auto& streaming = alternates.at (1);
        ASSERT_EQ (streaming.classSpecific.size(), 2u);
        // The general descriptor (subtype 1) carries wFormatTag at offset 5. The format descriptor
        // (subtype 2) gives the format type, channels, subframe size, bit resolution and, at 7,
        // the number of 3-byte rates that follow.
        const auto& general = streaming.classSpecific[0].bytes;
        const auto& format = streaming.classSpecific[1].bytes;
        EXPECT_EQ (general[2], 0x01);
        EXPECT_EQ (word (general, 5), 0x0001) << "PCM";
        ASSERT_EQ (format[2], 0x02);
        EXPECT_EQ (format[3], 1) << "Type I";
        EXPECT_EQ (format[4], e.channels);
        EXPECT_EQ (format[5], 2);
        EXPECT_EQ (format[6], 16);
        ASSERT_EQ (format.size(), 8u + 3u * format[7]);
        std::vector<std::uint32_t> rates;
        for (std::size_t i = 8; i < format.size(); i += 3)
            rates.push_back (format[i] | format[i + 1] << 8 | format[i + 2] << 16);
        EXPECT_EQ (rates, (std::vector<std::uint32_t>{44100, 48000, 96000}));

        ASSERT_EQ (streaming.endpoints.size(), 1u);
        const auto& endpoint = streaming.endpoints[0];
        EXPECT_EQ (endpoint.address, e.endpoint);
        // 96 kHz is 96 samples per 1 ms frame, plus one sample for drift, times channels, times 2
        // bytes. That is 388 for stereo and 194 for mono, against the 388 and 196 declared.
        EXPECT_GE (endpoint.maxPacket, (96 + 1) * e.channels * 2) << "a 96 kHz frame plus one sample fits";
        ASSERT_EQ (streaming.endpointClassSpecific.size(), 1u);
        const auto& classEndpoint = streaming.endpointClassSpecific[0].bytes;
        // 0x25 is the class-specific endpoint descriptor, and bit 0 of its bmAttributes at offset
        // 3 announces the sampling frequency control.
        EXPECT_EQ (classEndpoint[1], 0x25);
        EXPECT_EQ (classEndpoint[3] & 0x01, 0x01) << "sampling frequency control";
    }
}

//==============================================================================

TEST (DescriptorRequests, ShortRequestsAreTruncatedAndUnknownOnesStall)
{
    VirtualHeadset headset;
    const auto& config = headset.configurationDescriptor();

    // A wLength of 4 returns exactly the first 4 bytes, and 0xFFFF returns the whole descriptor
    // and nothing beyond it.
    const auto first4 = requestIn (headset, 0x80, 0x06, 0x0200, 0, 4);
    EXPECT_EQ (first4.bytes, std::vector<std::uint8_t> (config.begin(), config.begin() + 4));

    const auto generous = requestIn (headset, 0x80, 0x06, 0x0200, 0, 0xFFFF);
    EXPECT_EQ (generous.bytes, config) << "a larger request gets the whole descriptor and no more";

    std::vector<std::uint8_t> small (5, 0);
    // wLength asks for 18 bytes but the buffer holds 5, and the transfer is limited by the buffer.
    const auto result = headset.control ({0x80, 0x06, 0x0100, 0, 18}, small);
    EXPECT_EQ (result.bytesTransferred, 5u) << "never past the buffer the host handed over";

    const auto languages = requestIn (headset, 0x80, 0x06, 0x0300, 0, 255);
    // String index 0 is the language list: bLength 4, type 3, then 0x0409.
    EXPECT_EQ (languages.bytes, (std::vector<std::uint8_t>{4, 3, 0x09, 0x04}));

    struct Refused
    {
        std::uint16_t value, index;
        const char* what;
    };
    for (const auto& r :
         {Refused{0x0304, 0x0409, "string past the last"}, Refused{0x0302, 0x0407, "German string"},
          Refused{0x0600, 0, "device qualifier of a full-speed device"}, Refused{0x0201, 0, "second configuration"},
          Refused{0x0101, 0, "device index 1"}, Refused{0x0F00, 0, "BOS"}})
        EXPECT_EQ (requestIn (headset, 0x80, 0x06, r.value, r.index, 64).result.status, ControlStatus::stall) << r.what;
}

TEST (HeadsetModelNames, ParseAndPrintRoundTrip)
{
    for (auto model : {HeadsetModel::known1, HeadsetModel::known2, HeadsetModel::other, HeadsetModel::limited})
        EXPECT_EQ (parseHeadsetModel (toString (model)), model);

    // Parsing is exact: case, trailing spaces and prefixes all fail.
    for (const auto* bad : {"", "Known1", "known3", "known1 ", "limit"})
        EXPECT_EQ (parseHeadsetModel (bad), std::nullopt) << '"' << bad << '"';
}

} // namespace
} // namespace vel::usb
