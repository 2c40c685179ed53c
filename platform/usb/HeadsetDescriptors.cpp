/*
 * Builds the headset's descriptors as little-endian byte vectors, appending each field in wire
 * order. buildConfiguration writes the configuration header with a zero total length, appends
 * either the audio function (control interface, then two streaming interfaces) or the loader
 * interface, and then patches the total in place. putAudioControl does the same for its
 * class-specific header. The device and configuration bytes are built once, in the constructor.
 * String descriptors are built on each request from the stored texts.
 */
#include "HeadsetDescriptors.h"

#include "UsbDescriptors.h"

#include <algorithm>
#include <cstddef>

namespace vel::usb
{

namespace
{
using Bytes = std::vector<std::uint8_t>;

// Keeps the low byte only. put16 and put24 build on it low byte first: 0x0200 becomes 00 02, and
// 48000 becomes 80 BB 00.
void put8 (Bytes& b, unsigned v)
{
    b.push_back (static_cast<std::uint8_t> (v & 0xFF));
}

void put16 (Bytes& b, unsigned v)
{
    put8 (b, v);
    put8 (b, v >> 8);
}

void put24 (Bytes& b, unsigned v)
{
    put16 (b, v);
    put8 (b, v >> 16);
}

// Overwrites two bytes already appended, so offset + 1 must lie inside the vector. Used to fill in
// lengths once the content that follows is known.
void put16At (Bytes& b, std::size_t offset, unsigned v)
{
    b[offset] = static_cast<std::uint8_t> (v & 0xFF);
    b[offset + 1] = static_cast<std::uint8_t> ((v >> 8) & 0xFF);
}

// A 9-byte standard interface descriptor with no string.
void putInterface (Bytes& b, std::uint8_t number, std::uint8_t alternate, std::uint8_t endpoints,
                   std::uint8_t interfaceClass, std::uint8_t subclass, std::uint8_t protocol)
{
    put8 (b, 9);
    put8 (b, DescriptorType::interface);
    put8 (b, number);
    put8 (b, alternate);
    put8 (b, endpoints);
    put8 (b, interfaceClass);
    put8 (b, subclass);
    put8 (b, protocol);
    put8 (b, 0); // iInterface
}

// A 12-byte class-specific input terminal. channelConfig 0x0003 marks left and right front; the
// mono mic uses 0.
void putInputTerminal (Bytes& b, std::uint8_t id, std::uint16_t type, std::uint8_t channels,
                       std::uint16_t channelConfig)
{
    put8 (b, 12);
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::inputTerminal);
    put8 (b, id);
    put16 (b, type);
    put8 (b, 0); // bAssocTerminal
    put8 (b, channels);
    put16 (b, channelConfig);
    put8 (b, 0); // iChannelNames
    put8 (b, 0); // iTerminal
}

// A 9-byte output terminal; source is the id of the entity feeding it.
void putOutputTerminal (Bytes& b, std::uint8_t id, std::uint16_t type, std::uint8_t source)
{
    put8 (b, 9);
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::outputTerminal);
    put8 (b, id);
    put16 (b, type);
    put8 (b, 0); // bAssocTerminal
    put8 (b, source);
    put8 (b, 0); // iTerminal
}

void putAudioControl (Bytes& b)
{
    using namespace HeadsetLayout;

    // The control interface has no endpoints; its requests all go through endpoint 0.
    putInterface (b, controlInterface, 0, 0, InterfaceClass::audio, AudioSubclass::audioControl, 0);

    // wTotalLength sits at offset 5 of this header, after bLength, the type, the subtype and the
    // 2-byte bcdADC.
    const auto headerStart = b.size();
    put8 (b, 10);
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::header);
    put16 (b, 0x0100); // bcdADC
    put16 (b, 0);      // wTotalLength, patched below
    // Lists the two streaming interfaces that belong to this control interface.
    put8 (b, 2);       // bInCollection
    put8 (b, playbackInterface);
    put8 (b, captureInterface);

    putInputTerminal (b, micTerminal, TerminalType::microphone, 1, 0x0000);

    // Only the master channel has a control, and only volume: the headset has no hardware mute.
    put8 (b, 10);
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::featureUnit);
    // Ten bytes: 6 fixed, plus one control byte each for master, left and right, plus iFeature.
    put8 (b, volumeUnit);
    // The volume unit takes its audio from the USB playback stream and feeds the headphone
    // terminal below.
    put8 (b, playbackStreamTerminal); // bSourceID
    put8 (b, 1);                      // bControlSize
    put8 (b, 0x02);                   // master: volume
    put8 (b, 0x00);                   // left
    put8 (b, 0x00);                   // right
    put8 (b, 0);                      // iFeature

    putOutputTerminal (b, headphoneTerminal, TerminalType::headphones, volumeUnit);
    putInputTerminal (b, playbackStreamTerminal, TerminalType::usbStreaming, 2, 0x0003);
    // The microphone terminal feeds the capture stream directly, with no unit in between.
    putOutputTerminal (b, captureStreamTerminal, TerminalType::usbStreaming, micTerminal);

    // Covers the header and every unit and terminal: 10 + 12 + 10 + 9 + 12 + 9 = 62 bytes.
    put16At (b, headerStart + 5, static_cast<unsigned> (b.size() - headerStart));
}

// What differs between the headphone stream and the microphone stream; everything else they write
// is shared.
struct StreamShape
{
    std::uint8_t interfaceNumber;
    std::uint8_t terminalLink;
    std::uint8_t channels;
    std::uint8_t endpointAddress;
    std::uint8_t endpointAttributes;
    std::uint16_t maxPacket;
};

void putAudioStreaming (Bytes& b, const StreamShape& s)
{
    // Alternate 0 has no endpoint so that an idle stream reserves no bus time.
    putInterface (b, s.interfaceNumber, 0, 0, InterfaceClass::audio, AudioSubclass::audioStreaming, 0);
    // Selecting alternate 1 is what gives the stream its isochronous endpoint.
    putInterface (b, s.interfaceNumber, 1, 1, InterfaceClass::audio, AudioSubclass::audioStreaming, 0);

    put8 (b, 7);
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::asGeneral);
    // Ties the stream to the USB streaming terminal with that id in the control interface.
    put8 (b, s.terminalLink);
    put8 (b, 1);       // bDelay in frames
    put16 (b, 0x0001); // PCM

    const auto& rates = HeadsetLayout::sampleRates;
    // Eight fixed bytes plus 3 per discrete rate: the three rates make 17.
    put8 (b, static_cast<unsigned> (8 + 3 * rates.size()));
    put8 (b, DescriptorType::csInterface);
    put8 (b, AudioDescriptor::formatType);
    put8 (b, 1); // Type I
    put8 (b, s.channels);
    put8 (b, 2);  // bSubframeSize
    put8 (b, 16); // bBitResolution
    put8 (b, static_cast<unsigned> (rates.size()));
    for (auto rate : rates)
        put24 (b, rate);

    // Audio class endpoints carry bRefresh and bSynchAddress, hence nine bytes.
    put8 (b, 9);
    put8 (b, DescriptorType::endpoint);
    put8 (b, s.endpointAddress);
    put8 (b, s.endpointAttributes);
    // Taken from StreamShape: 388 for playback and 196 for capture.
    put16 (b, s.maxPacket);
    put8 (b, 1); // bInterval: every frame
    put8 (b, 0); // bRefresh
    put8 (b, 0); // bSynchAddress

    put8 (b, 7);
    put8 (b, DescriptorType::csEndpoint);
    put8 (b, AudioDescriptor::epGeneral);
    // Allows the host to set the sampling rate on this endpoint.
    put8 (b, 0x01); // sampling frequency control
    put8 (b, 0);    // bLockDelayUnits
    put16 (b, 0);   // wLockDelay
}

// The update loader shows the standard device firmware upgrade interface in its DFU mode.
void putLoaderInterface (Bytes& b)
{
    // Subclass 0x01 with protocol 0x02 is the DFU-mode pairing, and no endpoints are needed
    // because DFU uses endpoint 0.
    putInterface (b, 0, 0, 0, InterfaceClass::applicationSpecific, 0x01, 0x02);

    put8 (b, 9);
    put8 (b, DescriptorType::dfuFunctional);
    put8 (b, 0x0D);    // can download, manifestation tolerant, will detach
    put16 (b, 1000);   // wDetachTimeOut in ms
    put16 (b, 64);     // wTransferSize
    put16 (b, 0x0110); // bcdDFUVersion
}

// An 18-byte device descriptor. Class 0 leaves the class to each interface, and the string indexes
// refer to the entries served by string().
Bytes buildDevice (HeadsetModel model)
{
    const auto ids = idsOf (model);
    Bytes b;
    put8 (b, 18);
    put8 (b, DescriptorType::device);
    put16 (b, 0x0200); // bcdUSB
    put8 (b, 0);       // class per interface
    put8 (b, 0);
    put8 (b, 0);
    put8 (b, 64); // bMaxPacketSize0
    put16 (b, ids.vendorId);
    put16 (b, ids.productId);
    put16 (b, HeadsetLayout::bcdDevice);
    put8 (b, StringIndex::manufacturer);
    put8 (b, StringIndex::product);
    put8 (b, StringIndex::serialNumber);
    put8 (b, 1); // bNumConfigurations
    return b;
}

Bytes buildConfiguration (bool audioFunction)
{
    Bytes b;
    put8 (b, 9);
    put8 (b, DescriptorType::configuration);
    put16 (b, 0); // wTotalLength, patched below
    // Must agree with interfaceCount() in the header: 3 with the audio function, 1 without.
    put8 (b, audioFunction ? 3 : 1);
    put8 (b, HeadsetLayout::configurationValue);
    put8 (b, 0);    // iConfiguration
    put8 (b, 0x80); // bus powered, no remote wake-up
    put8 (b, 50);   // 100 mA

    if (audioFunction)
    {
        using namespace HeadsetLayout;
        putAudioControl (b);
        putAudioStreaming (b, {playbackInterface, playbackStreamTerminal, 2, playbackEndpoint,
                               EndpointAttributes::isochronousAdaptive, playbackMaxPacket});
        putAudioStreaming (b, {captureInterface, captureStreamTerminal, 1, captureEndpoint,
                               EndpointAttributes::isochronousAsynchronous, captureMaxPacket});
    }
    else
    {
        putLoaderInterface (b);
    }

    // The whole configuration: 9 + 71 for control + 58 per stream = 196 bytes with audio, and 9 +
    // 18 = 27 for the loader.
    put16At (b, 2, static_cast<unsigned> (b.size()));
    return b;
}

// A string descriptor holds at most 126 UTF-16 units; the headset's strings are ASCII.
Bytes buildString (const std::string& text)
{
    // 126 units keep bLength at 254 at most, within its single byte.
    const auto units = std::min<std::size_t> (text.size(), 126);
    Bytes b;
    put8 (b, static_cast<unsigned> (2 + 2 * units));
    put8 (b, DescriptorType::string);
    for (std::size_t i = 0; i < units; ++i)
    {
        const auto c = static_cast<unsigned char> (text[i]);
        // Each byte of a multi-byte UTF-8 character becomes its own '?'.
        put16 (b, c < 0x80 ? c : '?');
    }
    return b;
}
} // namespace

// audioFunction is declared before configurationBytes, so it is set before buildConfiguration
// reads it. strings[0] is never served because index 0 is answered separately.
HeadsetDescriptors::HeadsetDescriptors (HeadsetModel model, const std::string& serialNumber)
    : audioFunction (model != HeadsetModel::limited), deviceBytes (buildDevice (model)),
      configurationBytes (buildConfiguration (audioFunction)), strings{"", "Vel Taro",
                                                                       std::string (productNameOf (model)),
                                                                       serialNumber}
{
}

std::optional<std::vector<std::uint8_t>> HeadsetDescriptors::string (std::uint8_t index, std::uint16_t languageId) const
{
    // The language list is returned for any languageId.
    if (index == StringIndex::languages)
    {
        Bytes b;
        put8 (b, 4);
        put8 (b, DescriptorType::string);
        put16 (b, languageEnglishUs);
        return b;
    }

    // Valid indexes here are 1 to 3; anything larger, or any language but US English, yields no
    // value.
    if (index >= strings.size() || languageId != languageEnglishUs)
        return std::nullopt;

    return buildString (strings[index]);
}

} // namespace vel::usb
