// The descriptor bytes the headset hands out, built once per model: a full-speed USB Audio Class 1.0
// device as its XMOS controller enumerates. Three interfaces when the audio firmware runs (control,
// headphone stream, microphone stream); one update-loader interface for the limited variant.
#pragma once

#include "HeadsetModel.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel::usb
{

// The audio function's layout, shared by the descriptors and the request handling so that both
// always describe the same device.
namespace HeadsetLayout
{
constexpr std::uint8_t configurationValue = 1;

constexpr std::uint8_t controlInterface = 0;
constexpr std::uint8_t playbackInterface = 1; // headphones, host to device
constexpr std::uint8_t captureInterface = 2;  // microphone, device to host

constexpr std::uint8_t playbackEndpoint = 0x01;
constexpr std::uint8_t captureEndpoint = 0x82;

// Largest packet of one 1 ms frame at 96 kHz, with room for the one extra frame an adaptive or
// asynchronous stream carries now and then.
constexpr std::uint16_t playbackMaxPacket = 388; // 97 frames x 2 channels x 2 bytes
constexpr std::uint16_t captureMaxPacket = 196;  // 98 frames x 1 channel x 2 bytes

// Entity ids of the audio function: mic -> USB stream; USB stream -> volume -> headphones.
constexpr std::uint8_t micTerminal = 1;
constexpr std::uint8_t volumeUnit = 2;
constexpr std::uint8_t headphoneTerminal = 3;
constexpr std::uint8_t playbackStreamTerminal = 4;
constexpr std::uint8_t captureStreamTerminal = 5;

constexpr std::array<std::uint32_t, 3> sampleRates{44100, 48000, 96000};
constexpr std::uint32_t defaultSampleRate = 48000;

// Master volume of the headphone path in 1/256 dB: -45 dB to 0 dB in 1 dB steps.
constexpr std::int16_t volumeMin = -11520;
constexpr std::int16_t volumeMax = 0;
constexpr std::int16_t volumeResolution = 256;

constexpr std::uint16_t bcdDevice = 0x0107;
} // namespace HeadsetLayout

namespace StringIndex
{
constexpr std::uint8_t languages = 0;
constexpr std::uint8_t manufacturer = 1;
constexpr std::uint8_t product = 2;
constexpr std::uint8_t serialNumber = 3;
} // namespace StringIndex

class HeadsetDescriptors
{
public:
    HeadsetDescriptors (HeadsetModel model, const std::string& serialNumber);

    const std::vector<std::uint8_t>& device() const { return deviceBytes; }
    const std::vector<std::uint8_t>& configuration() const { return configurationBytes; }

    // String descriptor `index` in `languageId`; index 0 is the language list whatever the language.
    // No value for an index the device does not have or a language other than US English.
    std::optional<std::vector<std::uint8_t>> string (std::uint8_t index, std::uint16_t languageId) const;

    bool hasAudioFunction() const { return audioFunction; }
    std::uint8_t interfaceCount() const { return audioFunction ? 3 : 1; }

private:
    bool audioFunction;
    std::vector<std::uint8_t> deviceBytes;
    std::vector<std::uint8_t> configurationBytes;
    std::array<std::string, 4> strings;
};

} // namespace vel::usb
