// The three device control codes of the private channel and the names by which the application
// finds the channel.
#pragma once

#include <cstdint>

namespace vel::channel
{

// METHOD_NEITHER, FILE_ANY_ACCESS, FILE_DEVICE_UNKNOWN: the driver writes every reply straight into
// the caller's buffer, and the bytes-returned count is always 0.
constexpr std::uint32_t makeControlCode (std::uint32_t function) noexcept
{
    return (0x22u << 16) | (0u << 14) | (function << 2) | 3u;
}

constexpr std::uint32_t IOCTL_AUDIO_CHANNEL = makeControlCode (0x532);
constexpr std::uint32_t IOCTL_USB_PASSTHROUGH = makeControlCode (0x533);
constexpr std::uint32_t IOCTL_DEVICE_COMMAND = makeControlCode (0x534);

static_assert (IOCTL_AUDIO_CHANNEL == 0x002214CB);
static_assert (IOCTL_USB_PASSTHROUGH == 0x002214CF);
static_assert (IOCTL_DEVICE_COMMAND == 0x002214D3);

// The reference string of the pin-less filter that carries the channel; the control path is the
// headset's audio interface path with its last component replaced by it.
constexpr const wchar_t* controlReferenceString = L"xmosctl";
constexpr const wchar_t* headsetServiceName = L"veltaro-qtn42-service";

} // namespace vel::channel
