// Numbers of the USB 2.0 chapter 9 framework and of USB Audio Class 1.0 that the headset and its
// host controller speak. Only what the headset uses is named here.
#pragma once

#include <cstdint>

namespace vel::usb
{

// bmRequestType: direction, type and recipient bits.
namespace RequestType
{
constexpr std::uint8_t deviceToHost = 0x80;
constexpr std::uint8_t typeMask = 0x60;
constexpr std::uint8_t typeStandard = 0x00;
constexpr std::uint8_t typeClass = 0x20;
constexpr std::uint8_t typeVendor = 0x40;
constexpr std::uint8_t recipientMask = 0x1F;
constexpr std::uint8_t recipientDevice = 0x00;
constexpr std::uint8_t recipientInterface = 0x01;
constexpr std::uint8_t recipientEndpoint = 0x02;
} // namespace RequestType

namespace StandardRequest
{
constexpr std::uint8_t getStatus = 0x00;
constexpr std::uint8_t clearFeature = 0x01;
constexpr std::uint8_t setFeature = 0x03;
constexpr std::uint8_t setAddress = 0x05;
constexpr std::uint8_t getDescriptor = 0x06;
constexpr std::uint8_t getConfiguration = 0x08;
constexpr std::uint8_t setConfiguration = 0x09;
constexpr std::uint8_t getInterface = 0x0A;
constexpr std::uint8_t setInterface = 0x0B;
} // namespace StandardRequest

constexpr std::uint16_t featureEndpointHalt = 0x0000;

namespace DescriptorType
{
constexpr std::uint8_t device = 0x01;
constexpr std::uint8_t configuration = 0x02;
constexpr std::uint8_t string = 0x03;
constexpr std::uint8_t interface = 0x04;
constexpr std::uint8_t endpoint = 0x05;
constexpr std::uint8_t deviceQualifier = 0x06;
constexpr std::uint8_t dfuFunctional = 0x21;
constexpr std::uint8_t csInterface = 0x24;
constexpr std::uint8_t csEndpoint = 0x25;
} // namespace DescriptorType

namespace InterfaceClass
{
constexpr std::uint8_t audio = 0x01;
constexpr std::uint8_t applicationSpecific = 0xFE;
} // namespace InterfaceClass

namespace AudioSubclass
{
constexpr std::uint8_t audioControl = 0x01;
constexpr std::uint8_t audioStreaming = 0x02;
} // namespace AudioSubclass

// Class-specific AudioControl and AudioStreaming descriptor subtypes.
namespace AudioDescriptor
{
constexpr std::uint8_t header = 0x01;
constexpr std::uint8_t inputTerminal = 0x02;
constexpr std::uint8_t outputTerminal = 0x03;
constexpr std::uint8_t featureUnit = 0x06;
constexpr std::uint8_t asGeneral = 0x01;
constexpr std::uint8_t formatType = 0x02;
constexpr std::uint8_t epGeneral = 0x01;
} // namespace AudioDescriptor

namespace TerminalType
{
constexpr std::uint16_t usbStreaming = 0x0101;
constexpr std::uint16_t microphone = 0x0201;
constexpr std::uint16_t headphones = 0x0302;
} // namespace TerminalType

namespace AudioRequest
{
constexpr std::uint8_t setCur = 0x01;
constexpr std::uint8_t getCur = 0x81;
constexpr std::uint8_t getMin = 0x82;
constexpr std::uint8_t getMax = 0x83;
constexpr std::uint8_t getRes = 0x84;
} // namespace AudioRequest

// Control selectors, found in the high byte of wValue.
constexpr std::uint8_t samplingFreqControl = 0x01;
constexpr std::uint8_t volumeControl = 0x02;

namespace EndpointAttributes
{
constexpr std::uint8_t isochronousAsynchronous = 0x05;
constexpr std::uint8_t isochronousAdaptive = 0x09;
} // namespace EndpointAttributes

constexpr std::uint16_t languageEnglishUs = 0x0409;

} // namespace vel::usb
