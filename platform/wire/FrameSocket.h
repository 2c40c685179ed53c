// Frames on a socket. Sends never raise SIGPIPE; reads of a whole frame either succeed or report why
// not.
#pragma once

#include "Frame.h"

#include <optional>

namespace vel::protocol
{

enum class ReadResult
{
    ok,
    closed,    // orderly end of the stream before a frame began
    broken,    // error or end of stream inside a frame
    malformed, // header breaks the caps or names no known frame type
};

// Frame::descriptors, if any, travel with the frame (still owned, and closed, by the frame).
bool sendFrame (int fd, const Frame& frame);
// A frame of a few bytes without descriptors, built on the stack and sent in one call: the frames
// of the request slots, which travel once per request.
inline constexpr std::size_t maxSmallPayload = 56;
bool sendSmallFrame (int fd, FrameType type, const std::uint8_t* payload, std::size_t size);
// `payloadAtLeast`: where every frame that may come carries at least this many payload bytes (the
// requests on a handle), the first read takes them along with the header, so a request of a few
// bytes, such as a slot's, costs one system call; a frame with fewer is malformed.
ReadResult readFrame (int fd, Frame& frame, std::size_t payloadAtLeast = 0);

// Sends one request frame on a fresh connection and reads the reply; for Enum and Control, and for
// Open (the returned descriptor is then kept as the handle's connection, else closed).
std::optional<Frame> exchangeOnce (int fd, const Frame& request, int timeoutMs);

} // namespace vel::protocol
