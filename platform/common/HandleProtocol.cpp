/*
 * Carries messages between processes over a Unix stream socket. Each frame is an eight-byte
 * little-endian header (payload length u32, type u16, flags u16) followed by the payload, and file
 * descriptors travel as SCM_RIGHTS data on the frame's first byte. Writer builds payloads, and
 * Reader parses them with a latched failure flag, so a chain of reads stops at the first short
 * field. Paired encode and decode functions map ioctl, enumeration, control and handle messages
 * onto frames; each decoder rejects the wrong frame type, over-large counts and trailing bytes. A
 * Frame owns its descriptors and closes them when destroyed or overwritten.
 */
#include "HandleProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwctype>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace vel::protocol
{

//==============================================================================
// Frame

Frame::Frame (Frame&& other) noexcept
    : type (other.type), flags (other.flags), payload (std::move (other.payload)),
      descriptors (std::move (other.descriptors))
{
    // A moved-from vector is not guaranteed empty, so it is cleared; otherwise the source's
    // destructor would close descriptors this frame now owns.
    other.descriptors.clear();
}

Frame& Frame::operator= (Frame&& other) noexcept
{
    // Guards against self-assignment, which would otherwise close the descriptors and then keep
    // them.
    if (this != &other)
    {
        // The frame owns its descriptors, so the ones it holds are closed before others replace
        // them.
        for (int fd : descriptors)
            ::close (fd);
        type = other.type;
        flags = other.flags;
        payload = std::move (other.payload);
        descriptors = std::move (other.descriptors);
        other.descriptors.clear();
    }
    return *this;
}

Frame::~Frame()
{
    // Closes every descriptor still owned. decodeHandleAnswer clears the list after taking one, so
    // that descriptor survives.
    for (int fd : descriptors)
        ::close (fd);
}

//==============================================================================
// Writer and Reader

void Writer::u16 (std::uint16_t v)
{
    // Little-endian, low byte first: 0x1234 becomes 34 12. u32 and u64 follow the same order.
    bytes.push_back ((std::uint8_t) v);
    bytes.push_back ((std::uint8_t) (v >> 8));
}

void Writer::u32 (std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
}

void Writer::u64 (std::uint64_t v)
{
    for (int i = 0; i < 8; ++i)
        bytes.push_back ((std::uint8_t) (v >> (8 * i)));
}

void Writer::guid (const GUID& g)
{
    // Sixteen bytes in all: Data1, Data2 and Data3 little-endian, then Data4 as it stands.
    // Reader::guid reads the same layout.
    u32 (g.Data1);
    u16 (g.Data2);
    u16 (g.Data3);
    raw (g.Data4, 8);
}

void Writer::raw (const void* data, std::size_t size)
{
    // Returning early for empty writes keeps a null pointer paired with size 0 away from insert.
    if (size == 0)
        return;
    auto* p = static_cast<const std::uint8_t*> (data);
    bytes.insert (bytes.end(), p, p + size);
}

void Writer::string (const std::string& utf8)
{
    // Strings are prefixed with a u32 byte count and carry no terminator.
    u32 ((std::uint32_t) utf8.size());
    raw (utf8.data(), utf8.size());
}

void Writer::wstring (const std::wstring& text)
{
    string (toUtf8 (text));
}

bool Reader::take (std::size_t n)
{
    // Checks without consuming. Comparing against data.size() - position cannot overflow, because
    // position never passes the end. Once failed is set, every later read fails, so callers only
    // need to test the end of a chain.
    if (failed || data.size() - position < n)
    {
        failed = true;
        return false;
    }
    return true;
}

bool Reader::u8 (std::uint8_t& v)
{
    if (!take (1))
        return false;
    v = data[position++];
    return true;
}

bool Reader::u32 (std::uint32_t& v)
{
    if (!take (4))
        return false;
    v = 0;
    for (int i = 0; i < 4; ++i)
        v |= (std::uint32_t) data[position++] << (8 * i);
    return true;
}

bool Reader::u64 (std::uint64_t& v)
{
    if (!take (8))
        return false;
    v = 0;
    for (int i = 0; i < 8; ++i)
        v |= (std::uint64_t) data[position++] << (8 * i);
    return true;
}

bool Reader::i32 (std::int32_t& v)
{
    std::uint32_t u = 0;
    if (!u32 (u))
        return false;
    v = (std::int32_t) u;
    return true;
}

bool Reader::guid (GUID& g)
{
    std::uint32_t d1 = 0;
    // After Data1, the remaining twelve bytes are checked in one call, so the fields below can
    // index data directly.
    if (!u32 (d1) || !take (12))
        return false;
    g.Data1 = d1;
    g.Data2 = (USHORT) (data[position] | (data[position + 1] << 8));
    g.Data3 = (USHORT) (data[position + 2] | (data[position + 3] << 8));
    std::memcpy (g.Data4, data.data() + position + 4, 8);
    position += 12;
    return true;
}

bool Reader::raw (std::vector<std::uint8_t>& out, std::uint32_t size)
{
    if (!take (size))
        return false;
    // Replaces out's contents with the next size bytes.
    out.assign (data.begin() + (std::ptrdiff_t) position, data.begin() + (std::ptrdiff_t) (position + size));
    position += size;
    return true;
}

bool Reader::string (std::string& utf8, std::uint32_t maxSize)
{
    std::uint32_t size = 0;
    if (!u32 (size))
        return false;
    // A declared length above maxSize fails the reader before any bytes are taken, so a forged
    // length never reaches assign.
    if (size > maxSize)
    {
        failed = true;
        return false;
    }
    if (!take (size))
        return false;
    utf8.assign (reinterpret_cast<const char*> (data.data() + position), size);
    position += size;
    return true;
}

bool Reader::wstring (std::wstring& text, std::uint32_t maxSize)
{
    std::string utf8;
    if (!string (utf8, maxSize))
        return false;
    // Malformed UTF-8 does not fail the read; fromUtf8 turns it into U+FFFD.
    text = fromUtf8 (utf8);
    return true;
}

//==============================================================================
// UTF-8

std::string toUtf8 (const std::wstring& text)
{
    std::string out;
    // One byte per character is the least the output can need; longer sequences grow it as they
    // go.
    out.reserve (text.size());
    for (wchar_t wc : text)
    {
        auto c = (std::uint32_t) wc;
        // Each wchar_t is taken as one whole code point. Values above U+10FFFF and surrogate
        // halves are encoded as U+FFFD rather than combined.
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
            c = 0xFFFD;
        if (c < 0x80)
            out += (char) c;
        else if (c < 0x800)
        {
            // Two-byte form. For U+00E9, 0xE9 >> 6 is 3, giving 0xC3, and 0xE9 & 0x3F is 0x29,
            // giving 0xA9: the output is C3 A9.
            out += (char) (0xC0 | (c >> 6));
            out += (char) (0x80 | (c & 0x3F));
        }
        else if (c < 0x10000)
        {
            out += (char) (0xE0 | (c >> 12));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
        else
        {
            out += (char) (0xF0 | (c >> 18));
            out += (char) (0x80 | ((c >> 12) & 0x3F));
            out += (char) (0x80 | ((c >> 6) & 0x3F));
            out += (char) (0x80 | (c & 0x3F));
        }
    }
    return out;
}

std::wstring fromUtf8 (const std::string& utf8)
{
    std::wstring out;
    out.reserve (utf8.size());
    std::size_t i = 0;
    while (i < utf8.size())
    {
        auto b = (std::uint8_t) utf8[i];
        // Counts continuation bytes from the lead byte: 0xxxxxxx gives 0, 110xxxxx gives 1,
        // 1110xxxx gives 2, and 11110xxx gives 3. A stray continuation byte or a byte from 0xF8 up
        // gives -1.
        int extra = b < 0x80 ? 0 : (b >> 5) == 0x6 ? 1 : (b >> 4) == 0xE ? 2 : (b >> 3) == 0x1E ? 3 : -1;
        // A bad lead byte, or one whose continuation bytes would run past the end, becomes U+FFFD
        // and costs exactly one byte.
        if (extra < 0 || i + (std::size_t) extra >= utf8.size())
        {
            out += (wchar_t) 0xFFFD;
            ++i;
            continue;
        }
        // The mask 0x3F >> extra keeps the lead's payload bits: 0x1F, 0x0F or 0x07. For C3 A9, c
        // starts at 0x03 and becomes (0x03 << 6) | 0x29 = 0xE9.
        std::uint32_t c = extra == 0 ? b : (std::uint32_t) (b & (0x3F >> extra));
        bool valid = true;
        for (int k = 1; k <= extra; ++k)
        {
            auto cont = (std::uint8_t) utf8[i + (std::size_t) k];
            if ((cont & 0xC0) != 0x80)
            {
                valid = false;
                break;
            }
            c = (c << 6) | (cont & 0x3F);
        }
        if (!valid || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        {
            // Only the lead byte is skipped, so the bytes after it are examined again as fresh
            // leads.
            out += (wchar_t) 0xFFFD;
            ++i;
            continue;
        }
        out += (wchar_t) c;
        i += (std::size_t) extra + 1;
    }
    return out;
}

//==============================================================================
// Sockets

namespace
{
bool sendAll (int fd, const std::uint8_t* data, std::size_t size)
{
    // Loops until every byte is sent and retries on EINTR. MSG_NOSIGNAL makes a closed peer an
    // error return rather than SIGPIPE. Any other error returns false, with an unknown part of the
    // data already sent.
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
        // End of stream counts as an orderly close only when nothing of this read has arrived and
        // the caller is at a frame boundary; otherwise the frame was cut short.
        if (n == 0)
            return got == 0 && atFrameStart ? ReadResult::closed : ReadResult::broken;
        got += (std::size_t) n;
    }
    return ReadResult::ok;
}

bool knownType (std::uint16_t type)
{
    // Accepts frame types 1 through 11; readFrame reports any other type as malformed.
    return type >= 1 && type <= 11;
}
} // namespace

bool sendFrame (int fd, const Frame& frame)
{
    // Oversized payloads and too many descriptors are refused before anything is written, so the
    // peer never receives a frame it would reject.
    if (frame.payload.size() > maxFramePayload)
        return false;

    Writer header;
    header.u32 ((std::uint32_t) frame.payload.size());
    header.u16 ((std::uint16_t) frame.type);

    if (frame.descriptors.size() > maxDescriptorsPerFrame)
        return false;
    std::uint16_t flags = frame.flags;
    // Sets the flag whenever descriptors travel; readFrame treats descriptors that arrive without
    // it as malformed.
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
    // The iovec covers only the first byte, so sendmsg sends exactly that byte with the
    // descriptors attached; sendAll sends the rest.
    iovec iov{all.data(), 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Sized for the actual descriptor count, not the whole buffer, so cmsg_len and msg_controllen
    // agree.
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
    // Anything other than exactly one byte sent, including a failure, counts as failure; the
    // descriptors may not have gone.
    if (sent != 1)
        return false;
    return sendAll (fd, all.data() + 1, all.size() - 1);
}

ReadResult readFrame (int fd, Frame& frame)
{
    std::uint8_t header[frameHeaderSize];

    // The first byte comes through recvmsg, so descriptors travelling with the frame arrive here.
    alignas (cmsghdr) char control[CMSG_SPACE (sizeof (int) * maxDescriptorsPerFrame)];
    // A one-byte iovec mirrors sendFrame, so the descriptors attached to the first byte are
    // received here.
    iovec iov{header, 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    // Room for maxDescriptorsPerFrame descriptors; if more arrive, the kernel sets MSG_CTRUNC.
    message.msg_controllen = sizeof (control);

    ssize_t n;
    do
        n = ::recvmsg (fd, &message, MSG_CMSG_CLOEXEC);
    while (n < 0 && errno == EINTR);

    std::vector<int> descriptors;
    // Descriptors are gathered before any error check, so they end up owned by the frame and
    // closed with it even when the read fails.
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
    // Resetting the frame closes any descriptors it held from an earlier read before it takes the
    // new ones.
    frame = Frame();
    frame.descriptors = std::move (descriptors);

    if (n < 0)
        return ReadResult::broken;
    if (n == 0)
        return ReadResult::closed;
    // Truncated control data means some descriptors were lost, so the frame cannot be trusted.
    if ((message.msg_flags & MSG_CTRUNC) != 0)
        return ReadResult::malformed;

    // The first byte has already come through recvmsg, so an end of stream here is a close in
    // mid-frame and is reported as broken.
    if (auto r = receiveAll (fd, header + 1, frameHeaderSize - 1, false); r != ReadResult::ok)
        return r;

    const std::uint32_t length = (std::uint32_t) header[0] | ((std::uint32_t) header[1] << 8) |
                                 ((std::uint32_t) header[2] << 16) | ((std::uint32_t) header[3] << 24);
    const auto type = (std::uint16_t) (header[4] | (header[5] << 8));
    frame.flags = (std::uint16_t) (header[6] | (header[7] << 8));

    // Length and type are checked before the payload is resized, so a forged length cannot
    // allocate beyond maxFramePayload. On these failures frame.type keeps its default.
    if (length > maxFramePayload || !knownType (type))
        return ReadResult::malformed;
    // Descriptors without the flag are refused. The flag without descriptors is accepted.
    if (!frame.descriptors.empty() && (frame.flags & frameCarriesDescriptors) == 0)
        return ReadResult::malformed;

    frame.type = (FrameType) type;
    frame.payload.resize (length);
    // An empty payload needs no further read.
    return length == 0 ? ReadResult::ok : receiveAll (fd, frame.payload.data(), length, false);
}

int connectToHost (const std::filesystem::path& socketPath)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto text = socketPath.string();
    // Both an empty path and one with no room left for the terminator in sun_path are reported as
    // ENAMETOOLONG.
    if (text.empty() || text.size() >= sizeof (address.sun_path))
    {
        errno = ENAMETOOLONG;
        return -1;
    }
    // The copy includes the terminating null.
    std::memcpy (address.sun_path, text.c_str(), text.size() + 1);

    int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;

    int result;
    do
        result = ::connect (fd, reinterpret_cast<const sockaddr*> (&address), sizeof (address));
    while (result < 0 && errno == EINTR);

    if (result < 0)
    {
        // close may change errno, so connect's error is saved and restored for the caller.
        int saved = errno;
        ::close (fd);
        errno = saved;
        return -1;
    }
    return fd;
}

std::optional<Frame> exchangeOnce (int fd, const Frame& request, int timeoutMs)
{
    // Splits milliseconds into seconds and microseconds: 2500 becomes {2, 500000}. When the
    // timeout expires, recvmsg fails, readFrame returns broken, and the result is nullopt.
    timeval timeout{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof (timeout));

    if (!sendFrame (fd, request))
        return std::nullopt;

    Frame reply;
    auto result = readFrame (fd, reply);

    // The zero timeval clears the receive timeout, so later reads on this socket block again. A
    // reply of any type is returned, and callers check the type through the decoders.
    timeval none{};
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &none, sizeof (none));

    if (result != ReadResult::ok)
        return std::nullopt;
    return reply;
}

//==============================================================================
// Typed payloads

Frame encodeIoctl (std::uint64_t tag, ULONG code, const void* in, std::uint32_t inSize, const void* out,
                   std::uint32_t outSize)
{
    Writer w;
    // Payload layout: tag u64, code, inSize, outSize (24 bytes), then inSize input bytes and
    // outSize output bytes.
    w.bytes.reserve (24 + inSize + outSize);
    w.u64 (tag);
    w.u32 (code);
    w.u32 (inSize);
    w.u32 (outSize);
    w.raw (in, in != nullptr ? inSize : 0);
    // A null buffer is sent as zeros of its declared size, so the sizes always match the bytes
    // that follow, as decodeIoctl requires.
    if (in == nullptr)
        w.bytes.resize (w.bytes.size() + inSize);
    w.raw (out, out != nullptr ? outSize : 0);
    if (out == nullptr)
        w.bytes.resize (w.bytes.size() + outSize);
    return Frame (FrameType::ioctl, std::move (w.bytes));
}

std::optional<IoctlRequest> decodeIoctl (const Frame& frame)
{
    IoctlRequest request;
    Reader r (frame.payload);
    std::uint32_t inSize = 0, outSize = 0;
    // Tag 0 is refused, and both sizes are capped at maxIoBufferSize before any buffer is read.
    if (frame.type != FrameType::ioctl || !r.u64 (request.tag) || !r.u32 (request.controlCode) || !r.u32 (inSize) ||
        !r.u32 (outSize) || inSize > maxIoBufferSize || outSize > maxIoBufferSize || request.tag == 0)
        return std::nullopt;
    // atEnd refuses trailing bytes after the two buffers.
    if (!r.raw (request.input, inSize) || !r.raw (request.output, outSize) || !r.atEnd())
        return std::nullopt;
    return request;
}

Frame encodeIoctlReply (const IoctlReply& reply)
{
    Writer w;
    w.u64 (reply.tag);
    w.i32 (reply.status);
    w.u64 (reply.information);
    // The output's length goes first so the decoder can bound it before reading.
    w.u32 ((std::uint32_t) reply.output.size());
    w.raw (reply.output.data(), reply.output.size());
    return Frame (FrameType::ioctlReply, std::move (w.bytes));
}

std::optional<IoctlReply> decodeIoctlReply (const Frame& frame)
{
    IoctlReply reply;
    Reader r (frame.payload);
    std::uint32_t outSize = 0;
    if (frame.type != FrameType::ioctlReply || !r.u64 (reply.tag) || !r.i32 (reply.status) ||
        !r.u64 (reply.information) || !r.u32 (outSize) || outSize > maxIoBufferSize || !r.raw (reply.output, outSize) ||
        !r.atEnd())
        return std::nullopt;
    return reply;
}

Frame encodeEnumRequest (const EnumRequest& request)
{
    Writer w;
    // An absent category still takes its 16 bytes, as a default GUID; the presence byte after it,
    // not the GUID, tells the decoder whether a category was sent.
    w.guid (request.category.value_or (GUID{}));
    w.u8 (request.category.has_value() ? 1 : 0);
    w.u32 (request.flags);
    w.wstring (request.enumerator);
    return Frame (FrameType::enumerate, std::move (w.bytes));
}

std::optional<EnumRequest> decodeEnumRequest (const Frame& frame)
{
    EnumRequest request;
    Reader r (frame.payload);
    GUID category{};
    std::uint8_t hasCategory = 0;
    if (frame.type != FrameType::enumerate || !r.guid (category) || !r.u8 (hasCategory) || !r.u32 (request.flags) ||
        !r.wstring (request.enumerator) || !r.atEnd())
        return std::nullopt;
    if (hasCategory != 0)
        request.category = category;
    return request;
}

Frame encodeDeviceList (const std::vector<host::PublishedDevice>& devices)
{
    Writer w;
    // Per device: three strings, a counted list of hardware ids, the present byte, then counted
    // interfaces, each a GUID, a link and an enabled byte.
    w.u32 ((std::uint32_t) devices.size());
    for (const auto& d : devices)
    {
        w.wstring (d.instanceId);
        w.wstring (d.service);
        w.wstring (d.description);
        w.u32 ((std::uint32_t) d.hardwareIds.size());
        for (const auto& id : d.hardwareIds)
            w.wstring (id);
        w.u8 (d.present ? 1 : 0);
        w.u32 ((std::uint32_t) d.interfaces.size());
        for (const auto& i : d.interfaces)
        {
            w.guid (i.category);
            w.wstring (i.symbolicLink);
            w.u8 (i.enabled ? 1 : 0);
        }
    }
    return Frame (FrameType::enumerateReply, std::move (w.bytes));
}

std::optional<std::vector<host::PublishedDevice>> decodeDeviceList (const Frame& frame)
{
    if (frame.type != FrameType::enumerateReply)
        return std::nullopt;

    // Counts are checked against the bytes left, so a forged count cannot make us reserve gigabytes.
    Reader r (frame.payload);
    std::uint32_t count = 0;
    // Each device starts with a 4-byte string length, so there can be no more devices than
    // remaining bytes / 4: with 40 bytes left, at most 10.
    if (!r.u32 (count) || count > r.remaining() / 4)
        return std::nullopt;

    std::vector<host::PublishedDevice> devices (count);
    for (auto& d : devices)
    {
        std::uint32_t ids = 0, interfaces = 0;
        std::uint8_t present = 0;
        if (!r.wstring (d.instanceId) || !r.wstring (d.service) || !r.wstring (d.description) || !r.u32 (ids) ||
            ids > r.remaining() / 4)
            return std::nullopt;
        d.hardwareIds.resize (ids);
        for (auto& id : d.hardwareIds)
            if (!r.wstring (id))
                return std::nullopt;
        // Each interface needs at least 21 bytes (16 for the GUID, 4 for the link's length and 1
        // for enabled), which bounds the count before the resize.
        if (!r.u8 (present) || !r.u32 (interfaces) || interfaces > r.remaining() / 21)
            return std::nullopt;
        d.present = present != 0;
        d.interfaces.resize (interfaces);
        for (auto& i : d.interfaces)
        {
            std::uint8_t enabled = 0;
            if (!r.guid (i.category) || !r.wstring (i.symbolicLink) || !r.u8 (enabled))
                return std::nullopt;
            i.enabled = enabled != 0;
        }
    }
    if (!r.atEnd())
        return std::nullopt;
    return devices;
}

Frame encodeControl (const std::vector<std::string>& arguments)
{
    Writer w;
    w.u32 ((std::uint32_t) arguments.size());
    for (const auto& a : arguments)
        w.string (a);
    return Frame (FrameType::control, std::move (w.bytes));
}

std::optional<std::vector<std::string>> decodeControl (const Frame& frame)
{
    Reader r (frame.payload);
    std::uint32_t count = 0;
    // Each argument needs at least its 4-byte length, which bounds count before the vector is
    // sized.
    if (frame.type != FrameType::control || !r.u32 (count) || count > r.remaining() / 4)
        return std::nullopt;
    std::vector<std::string> arguments (count);
    for (auto& a : arguments)
        if (!r.string (a))
            return std::nullopt;
    if (!r.atEnd())
        return std::nullopt;
    return arguments;
}

Frame encodeControlReply (const host::IoTarget::ControlReply& reply)
{
    Writer w;
    w.i32 (reply.exitCode);
    // The text is cut to maxFramePayload - 16 bytes, which leaves room for the exit code and
    // length, so sendFrame never refuses the reply as too large.
    w.u32 ((std::uint32_t) std::min<std::size_t> (reply.text.size(), maxFramePayload - 16));
    w.raw (reply.text.data(), std::min<std::size_t> (reply.text.size(), maxFramePayload - 16));
    return Frame (FrameType::controlReply, std::move (w.bytes));
}

std::optional<host::IoTarget::ControlReply> decodeControlReply (const Frame& frame)
{
    host::IoTarget::ControlReply reply;
    Reader r (frame.payload);
    // The text may be as long as a whole payload; atEnd then rejects anything that overran.
    if (frame.type != FrameType::controlReply || !r.i32 (reply.exitCode) || !r.string (reply.text, maxFramePayload) ||
        !r.atEnd())
        return std::nullopt;
    return reply;
}

Frame encodeHandleQuery (const HandleQuery& query)
{
    Writer w;
    w.u64 (query.queryId);
    w.u64 (query.handleValue);
    return Frame (FrameType::handleQuery, std::move (w.bytes));
}

std::optional<HandleQuery> decodeHandleQuery (const Frame& frame)
{
    HandleQuery query;
    Reader r (frame.payload);
    // A query that arrives with descriptors is refused; the frame still owns them and closes them.
    if (frame.type != FrameType::handleQuery || !frame.descriptors.empty() || !r.u64 (query.queryId) ||
        !r.u64 (query.handleValue) || !r.atEnd())
        return std::nullopt;
    return query;
}

Frame encodeHandleAnswer (std::uint64_t queryId, NTSTATUS status, int descriptor)
{
    Writer w;
    w.u64 (queryId);
    w.i32 (status);
    Frame frame (FrameType::handleAnswer, std::move (w.bytes));
    // On success, the descriptor is duplicated close-on-exec, so the frame owns and closes its
    // copy and the caller's descriptor stays open.
    if (status >= 0)
    {
        const int copy = descriptor >= 0 ? ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0) : -1;
        // With no descriptor, or a failed duplicate, the answer becomes a refusal; a success
        // therefore never goes out without a descriptor.
        if (copy < 0)
        {
            Writer refusal;
            refusal.u64 (queryId);
            refusal.i32 (statusInsufficientResources);
            frame.payload = std::move (refusal.bytes);
        }
        else
            frame.descriptors.push_back (copy);
    }
    return frame;
}

std::optional<HandleAnswer> decodeHandleAnswer (Frame& frame)
{
    HandleAnswer answer;
    Reader r (frame.payload);
    if (frame.type != FrameType::handleAnswer || !r.u64 (answer.queryId) || !r.i32 (answer.status) || !r.atEnd())
        return std::nullopt;
    // A success without exactly one descriptor, or a refusal with any, is not an answer we can use.
    if ((answer.status >= 0) != (frame.descriptors.size() == 1))
        return std::nullopt;
    // Taking the descriptor out and clearing the list moves ownership to the caller; otherwise the
    // frame's destructor would close it.
    if (answer.status >= 0)
    {
        answer.descriptor = frame.descriptors.front();
        frame.descriptors.clear();
    }
    return answer;
}

//==============================================================================
// Device selection

namespace
{
// The values of SetupAPI's DIGCF_PRESENT and DIGCF_ALLCLASSES flags.
constexpr DWORD digcfPresent = 0x2;
constexpr DWORD digcfAllClasses = 0x4;

bool equalIgnoringCase (const std::wstring& a, const std::wstring& b)
{
    // Compares character by character with towlower, and only when the lengths match.
    return a.size() == b.size() &&
           std::equal (a.begin(), a.end(), b.begin(),
                       [] (wchar_t x, wchar_t y) { return std::towlower ((wint_t) x) == std::towlower ((wint_t) y); });
}

bool enumeratorSelects (const std::wstring& enumerator, const std::wstring& instanceId)
{
    // An empty enumerator selects every device. Otherwise it matches the whole instance id, or,
    // when it has no backslash, the id's part before the first backslash: "usb" selects
    // "USB\ABC\1".
    if (enumerator.empty())
        return true;
    if (equalIgnoringCase (enumerator, instanceId))
        return true;
    // When the id has no backslash, find returns npos and the whole id is compared.
    const auto bus = instanceId.substr (0, instanceId.find (L'\\'));
    return enumerator.find (L'\\') == std::wstring::npos && equalIgnoringCase (enumerator, bus);
}
} // namespace

std::vector<host::PublishedDevice> selectDevices (const std::vector<host::PublishedDevice>& devices,
                                                  const EnumRequest& request)
{
    const bool presentOnly = (request.flags & digcfPresent) != 0;
    // Filtering by category applies only when a category is given and the all-classes flag is
    // clear.
    const bool byCategory = request.category.has_value() && (request.flags & digcfAllClasses) == 0;

    std::vector<host::PublishedDevice> selected;
    for (const auto& device : devices)
    {
        if ((presentOnly && !device.present) || !enumeratorSelects (request.enumerator, device.instanceId))
            continue;

        // The input list is left unchanged. The copy loses interfaces of another category, and,
        // with present-only, disabled ones.
        auto copy = device;
        std::erase_if (copy.interfaces, [&] (const host::PublishedInterface& i)
                       { return (byCategory && !(i.category == *request.category)) || (presentOnly && !i.enabled); });

        // Only in category mode is a device with no interfaces left dropped; otherwise devices are
        // kept even with an empty list.
        if (byCategory && copy.interfaces.empty())
            continue;
        selected.push_back (std::move (copy));
    }
    return selected;
}

} // namespace vel::protocol
