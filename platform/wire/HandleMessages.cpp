/*
 * Turns each message of the handle protocol into a frame payload and back, with Writer and Reader
 * doing the little-endian fields. Every decoder first checks the frame type, then reads fields in
 * its encoder's order, and fails unless the payload ends exactly after them. So a decoder accepts
 * only the layout its encoder writes. Descriptors stay owned by their frames, except the one
 * decodeHandleAnswer takes over.
 */
#include "HandleMessages.h"

#include "PayloadCodec.h"
#include "RequestSlots.h"

#include <algorithm>
#include <fcntl.h>

namespace vel::protocol
{

// Both buffers travel after a 20-byte header of tag, code and the two lengths. A null pointer
// still sends its stated length, as zero bytes, so the host always gets buffers of the sizes
// named.
Frame encodeIoctl (std::uint64_t tag, ULONG code, const void* in, std::uint32_t inSize, const void* out,
                   std::uint32_t outSize)
{
    Writer w;
    w.bytes.reserve (24 + inSize + outSize);
    w.u64 (tag);
    w.u32 (code);
    w.u32 (inSize);
    w.u32 (outSize);
    w.raw (in, in != nullptr ? inSize : 0);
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
    // Sizes above maxIoBufferSize are refused before anything is copied, and tag 0 is refused
    // because it is never a request's tag.
    if (frame.type != FrameType::ioctl || !r.u64 (request.tag) || !r.u32 (request.controlCode) || !r.u32 (inSize) ||
        !r.u32 (outSize) || inSize > maxIoBufferSize || outSize > maxIoBufferSize || request.tag == 0)
        return std::nullopt;
    // atEnd rejects trailing bytes, so the two lengths must account for the whole payload.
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
    w.u32 ((std::uint32_t) reply.output.size());
    w.raw (reply.output.data(), reply.output.size());
    return Frame (FrameType::ioctlReply, std::move (w.bytes));
}

std::optional<IoctlReply> decodeIoctlReply (const Frame& frame)
{
    IoctlReply reply;
    Reader r (frame.payload);
    std::uint32_t outSize = 0;
    // The output length is capped before raw copies it, so a forged length fails here instead of
    // allocating.
    if (frame.type != FrameType::ioctlReply || !r.u64 (reply.tag) || !r.i32 (reply.status) ||
        !r.u64 (reply.information) || !r.u32 (outSize) || outSize > maxIoBufferSize || !r.raw (reply.output, outSize) ||
        !r.atEnd())
        return std::nullopt;
    return reply;
}

Frame encodeEnumRequest (const EnumRequest& request)
{
    Writer w;
    // The GUID field is always written, zero-filled when there is no category. The flag byte after
    // it, not the GUID, tells the decoder whether a category was given.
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

Frame encodeDeviceList (const std::vector<PublishedDevice>& devices)
{
    Writer w;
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

std::optional<std::vector<PublishedDevice>> decodeDeviceList (const Frame& frame)
{
    if (frame.type != FrameType::enumerateReply)
        return std::nullopt;

    // Counts are checked against the bytes left, so a forged count cannot make us reserve gigabytes.
    Reader r (frame.payload);
    std::uint32_t count = 0;
    // Each device takes at least 4 bytes, its instance id's length prefix. So a count above
    // remaining/4 cannot be honest: with 40 bytes left, at most 10 devices pass.
    if (!r.u32 (count) || count > r.remaining() / 4)
        return std::nullopt;

    std::vector<PublishedDevice> devices (count);
    for (auto& d : devices)
    {
        std::uint32_t ids = 0, interfaces = 0;
        std::uint8_t present = 0;
        // Each hardware id is at least its 4-byte length prefix, hence the same remaining/4 bound
        // on ids.
        if (!r.wstring (d.instanceId) || !r.wstring (d.service) || !r.wstring (d.description) || !r.u32 (ids) ||
            ids > r.remaining() / 4)
            return std::nullopt;
        d.hardwareIds.resize (ids);
        for (auto& id : d.hardwareIds)
            if (!r.wstring (id))
                return std::nullopt;
        // An interface takes at least 21 bytes: 16 of GUID, 4 of link length and 1 enabled byte.
        // With 63 bytes left, at most 3 interfaces pass.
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
    // Each argument is at least its 4-byte length, which bounds the count before the vector is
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

Frame encodeControlReply (const ControlReply& reply)
{
    Writer w;
    w.i32 (reply.exitCode);
    // Text is clipped to maxFramePayload - 16 bytes, so the exit code and length prefix still fit
    // under the frame cap. The length written and the bytes written use the same clipped size.
    w.u32 ((std::uint32_t) std::min<std::size_t> (reply.text.size(), maxFramePayload - 16));
    w.raw (reply.text.data(), std::min<std::size_t> (reply.text.size(), maxFramePayload - 16));
    return Frame (FrameType::controlReply, std::move (w.bytes));
}

std::optional<ControlReply> decodeControlReply (const Frame& frame)
{
    ControlReply reply;
    Reader r (frame.payload);
    // The decoder allows text up to maxFramePayload, a little more than the encoder ever writes.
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
    // A query never carries descriptors; one that does is refused, and its frame still closes
    // them.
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
    // A non-negative NTSTATUS counts as success, and only then does a descriptor go along.
    if (status >= 0)
    {
        // The frame owns, and will close, its own duplicate, so the caller's descriptor is
        // untouched. A negative descriptor or a failed dup turns the success into a
        // statusInsufficientResources refusal without a descriptor, so no success is sent without
        // exactly one.
        const int copy = descriptor >= 0 ? ::fcntl (descriptor, F_DUPFD_CLOEXEC, 0) : -1;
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
    if (answer.status >= 0)
    {
        // The descriptor moves to the answer and leaves the frame, so the frame's destructor does
        // not close it; the caller then owns answer.descriptor.
        answer.descriptor = frame.descriptors.front();
        frame.descriptors.clear();
    }
    return answer;
}

std::size_t encodeSlot (std::uint32_t index, std::uint8_t (&bytes)[4])
{
    // Little-endian, as Reader::u32 reads it: index 258 gives bytes 02 01 00 00.
    for (int i = 0; i < 4; ++i)
        bytes[i] = (std::uint8_t) (index >> (8 * i));
    return 4;
}

std::optional<std::uint32_t> decodeSlot (const Frame& frame)
{
    Reader r (frame.payload);
    std::uint32_t index = 0;
    // The index returned is always below slotCount, and a Slot frame with descriptors is refused.
    if (frame.type != FrameType::slot || !frame.descriptors.empty() || !r.u32 (index) || !r.atEnd() ||
        index >= slotCount)
        return std::nullopt;
    return index;
}

Frame encodeSlotCompleted (const SlotCompletion& completion)
{
    Writer w;
    w.u32 (completion.index);
    w.u64 (completion.tag);
    return Frame (FrameType::slotCompleted, std::move (w.bytes));
}

std::optional<SlotCompletion> decodeSlotCompleted (const Frame& frame)
{
    SlotCompletion completion;
    Reader r (frame.payload);
    // As with Slot frames, an index at or above slotCount or any descriptor makes the frame
    // undecodable.
    if (frame.type != FrameType::slotCompleted || !frame.descriptors.empty() || !r.u32 (completion.index) ||
        !r.u64 (completion.tag) || !r.atEnd() || completion.index >= slotCount)
        return std::nullopt;
    return completion;
}

} // namespace vel::protocol
