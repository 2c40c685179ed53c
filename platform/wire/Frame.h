// Frames of the wire between user processes and the host: length-prefixed binary frames over a
// SOCK_STREAM Unix socket. Both sides run on one machine, but every integer is written
// little-endian so the format never depends on who compiled it.
//
// Frame: u32 payload length, u16 type, u16 flags, then the payload. Flag bit
// frameCarriesDescriptors marks frames that bring file descriptors along as SCM_RIGHTS ancillary
// data attached to the frame's first byte; sendFrame sets it for a frame that has descriptors, and
// readFrame refuses descriptors on a frame without it. What each type carries: HandleMessages.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vel::protocol
{

enum class FrameType : std::uint16_t
{
    open = 1,
    openReply = 2,
    enumerate = 3,
    enumerateReply = 4,
    control = 5,
    controlReply = 6,
    ioctl = 7,
    ioctlReply = 8,
    cancel = 9,
    handleQuery = 10,
    handleAnswer = 11,
    slot = 12,
    slotCompleted = 13,
};

inline constexpr std::uint16_t lastFrameType = 13;

inline constexpr std::uint16_t frameCarriesDescriptors = 0x0001;

inline constexpr std::size_t frameHeaderSize = 8;
inline constexpr std::uint32_t maxIoBufferSize = 1u << 20;        // per input or output buffer
inline constexpr std::uint32_t maxStringSize = 64u * 1024u;       // paths, names, control arguments
inline constexpr std::uint32_t maxFramePayload = 4u * (1u << 20); // two I/O buffers or a device list, with room
inline constexpr std::uint32_t maxDescriptorsPerFrame = 4;

struct Frame
{
    FrameType type{};
    std::uint16_t flags = 0;
    std::vector<std::uint8_t> payload;
    std::vector<int> descriptors; // owned: closed when the frame is destroyed

    Frame() = default;
    Frame (FrameType t, std::vector<std::uint8_t> p) : type (t), payload (std::move (p)) {}
    Frame (Frame&&) noexcept;
    Frame& operator= (Frame&&) noexcept;
    Frame (const Frame&) = delete;
    Frame& operator= (const Frame&) = delete;
    ~Frame();
};

} // namespace vel::protocol
