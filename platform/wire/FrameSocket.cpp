#include "FrameSocket.h"

#include "PayloadCodec.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <unistd.h>

namespace vel::protocol
{

namespace
{
bool sendAll (int fd, const std::uint8_t* data, std::size_t size)
{
    while (size > 0)
    {
        auto sent = ::send (fd, data, size, MSG_NOSIGNAL);
        if (sent < 0)
        {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= (std::size_t) sent;
    }
    return true;
}

// Reads exactly size bytes; 0 bytes before the first one is an orderly close.
ReadResult receiveAll (int fd, std::uint8_t* data, std::size_t size, bool atFrameStart)
{
    std::size_t got = 0;
    while (got < size)
    {
        auto n = ::recv (fd, data + got, size - got, 0);
        if (n < 0)
        {
            if (errno == EINTR)
                continue;
            return ReadResult::broken;
        }
        if (n == 0)
            return got == 0 && atFrameStart ? ReadResult::closed : ReadResult::broken;
        got += (std::size_t) n;
    }
    return ReadResult::ok;
}

bool knownType (std::uint16_t type)
{
    return type >= 1 && type <= lastFrameType;
}
} // namespace

bool sendSmallFrame (int fd, FrameType type, const std::uint8_t* payload, std::size_t size)
{
    std::uint8_t bytes[frameHeaderSize + maxSmallPayload];
    if (size > maxSmallPayload)
        return false;
    bytes[0] = (std::uint8_t) size;
    bytes[1] = bytes[2] = bytes[3] = 0;
    bytes[4] = (std::uint8_t) type;
    bytes[5] = (std::uint8_t) ((std::uint16_t) type >> 8);
    bytes[6] = bytes[7] = 0;
    if (size > 0)
        std::memcpy (bytes + frameHeaderSize, payload, size);
    return sendAll (fd, bytes, frameHeaderSize + size);
}

bool sendFrame (int fd, const Frame& frame)
{
    if (frame.payload.size() > maxFramePayload)
        return false;

    Writer header;
    header.u32 ((std::uint32_t) frame.payload.size());
    header.u16 ((std::uint16_t) frame.type);

    if (frame.descriptors.size() > maxDescriptorsPerFrame)
        return false;
    std::uint16_t flags = frame.flags;
    if (!frame.descriptors.empty())
        flags |= frameCarriesDescriptors;
    header.u16 (flags);

    // One buffer keeps small frames in one segment; these frames are rarely large.
    std::vector<std::uint8_t> all;
    all.reserve (frameHeaderSize + frame.payload.size());
    all.insert (all.end(), header.bytes.begin(), header.bytes.end());
    all.insert (all.end(), frame.payload.begin(), frame.payload.end());

    if (frame.descriptors.empty())
        return sendAll (fd, all.data(), all.size());

    // The descriptors ride on the first byte, where readFrame's recvmsg picks them up.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * maxDescriptorsPerFrame)]{};
    iovec iov{all.data(), 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = CMSG_SPACE (sizeof (int) * frame.descriptors.size());
    auto* c = CMSG_FIRSTHDR (&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN (sizeof (int) * frame.descriptors.size());
    std::memcpy (CMSG_DATA (c), frame.descriptors.data(), sizeof (int) * frame.descriptors.size());

    ssize_t sent;
    do
        sent = ::sendmsg (fd, &message, MSG_NOSIGNAL);
    while (sent < 0 && errno == EINTR);
    if (sent != 1)
        return false;
    return sendAll (fd, all.data() + 1, all.size() - 1);
}

ReadResult readFrame (int fd, Frame& frame, std::size_t payloadAtLeast)
{
    // The payload bytes read along with the header: those every frame has, up to a few.
    constexpr std::size_t maxEarlyPayload = 16;
    std::uint8_t first[frameHeaderSize + maxEarlyPayload];
    auto* header = first;
    const std::size_t firstSize = frameHeaderSize + std::min (payloadAtLeast, maxEarlyPayload);

    // The header's first bytes come through recvmsg, so descriptors travelling with the frame arrive
    // here. Descriptors ride on a frame's first byte alone and the socket ends a read at the bytes
    // that carry them, so asking for the header (and the payload bytes every frame has) never reads
    // into the next frame, and a frame without descriptors usually comes whole in this one call.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * maxDescriptorsPerFrame)];
    iovec iov{first, firstSize};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof (control);

    ssize_t n;
    do
        n = ::recvmsg (fd, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);

    std::vector<int> descriptors;
    for (auto* c = CMSG_FIRSTHDR (&message); c != nullptr; c = CMSG_NXTHDR (&message, c))
    {
        if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS)
        {
            auto count = (c->cmsg_len - CMSG_LEN (0)) / sizeof (int);
            for (std::size_t i = 0; i < count; ++i)
            {
                int received;
                std::memcpy (&received, CMSG_DATA (c) + i * sizeof (int), sizeof (int));
                descriptors.push_back (received);
            }
        }
    }
    frame = Frame();
    frame.descriptors = std::move (descriptors);

    if (n < 0)
        return ReadResult::broken;
    if (n == 0)
        return ReadResult::closed;
    if ((message.msg_flags & MSG_CTRUNC) != 0)
        return ReadResult::malformed;

    auto got = (std::size_t) n;
    if (got < frameHeaderSize)
    {
        if (auto r = receiveAll (fd, first + got, frameHeaderSize - got, false); r != ReadResult::ok)
            return r;
        got = frameHeaderSize;
    }

    const std::uint32_t length = (std::uint32_t) header[0] | ((std::uint32_t) header[1] << 8) |
                                 ((std::uint32_t) header[2] << 16) | ((std::uint32_t) header[3] << 24);
    const auto type = (std::uint16_t) (header[4] | (header[5] << 8));
    frame.flags = (std::uint16_t) (header[6] | (header[7] << 8));

    if (length > maxFramePayload || length < payloadAtLeast || !knownType (type))
        return ReadResult::malformed;
    if (!frame.descriptors.empty() && (frame.flags & frameCarriesDescriptors) == 0)
        return ReadResult::malformed;

    frame.type = (FrameType) type;
    frame.payload.resize (length);
    const auto early = got - frameHeaderSize; // at most payloadAtLeast, so within this frame
    if (early > 0)
        std::memcpy (frame.payload.data(), first + frameHeaderSize, early);
    return length == early ? ReadResult::ok : receiveAll (fd, frame.payload.data() + early, length - early, false);
}

std::optional<Frame> exchangeOnce (int fd, const Frame& request, int timeoutMs)
{
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    if (!sendFrame (fd, request))
        return std::nullopt;

    Frame reply;
    auto result = readFrame (fd, reply);

    timeval none{};
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof (none));

    if (result != ReadResult::ok)
        return std::nullopt;
    return reply;
}

} // namespace vel::protocol
