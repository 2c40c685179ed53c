// The messages between user processes and the host's handle server, carried as frames (Frame.h)
// on a connection to hostSocketPath(systemFolder). The first frame of a connection says what the
// connection is:
//   Open    (utf-8 path)                                  -> OpenReply (i32 NTSTATUS); on success the
//                                                            connection from then on IS the handle.
//   Enum    (GUID, u8 has-GUID, u32 DIGCF flags, utf-8 enumerator) -> EnumReply (device list)
//   Control (u32 count, strings)                          -> ControlReply (i32 exit code, text)
// On a handle connection the client sends Ioctl and Cancel frames and receives IoctlReply frames, in
// any order and with any number of requests in flight; the tag names a request (0 is never a tag;
// a Cancel with tag 0 cancels every request of the handle).
//   Ioctl       (u64 tag, u32 code, u32 in length, u32 out length, input bytes, output bytes)
//   IoctlReply  (u64 tag, i32 NTSTATUS, u64 information, u32 out length, output bytes)
//   Cancel      (u64 tag)
// While a request runs in the driver, the host may ask the client about a handle of its process
// that the request carried (the event of an audio link); the client's receiver answers at once:
//   HandleQuery  host -> client (u64 query id, u64 handle value)
//   HandleAnswer client -> host (u64 query id, i32 NTSTATUS); on success one descriptor travels
//                along: a duplicate of the eventfd behind the event handle.
// The open reply of a handle brings along the handle's request slots (RequestSlots.h) as a
// descriptor; a request that fits a free slot travels in it instead of in an Ioctl frame:
//   Slot          client -> host (u32 slot index)
//   SlotCompleted host -> client (u32 slot index, u64 tag), for a completion after the dispatch
//                 returned
// Strings are u32 length + utf-8 bytes. Every length is checked against the bytes present and
// against the caps of Frame.h; a frame that breaks them ends its connection.
#pragma once

#include "DeviceRecords.h"
#include "Frame.h"

#include <wintypes.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vel::protocol
{

// NTSTATUS values both sides need; the kernel stand-in has its own full set.
inline constexpr NTSTATUS statusSuccess = 0;
inline constexpr NTSTATUS statusPending = 0x00000103;
inline constexpr NTSTATUS statusCancelled = (NTSTATUS) 0xC0000120u;
inline constexpr NTSTATUS statusUnsuccessful = (NTSTATUS) 0xC0000001u;
inline constexpr NTSTATUS statusInsufficientResources = (NTSTATUS) 0xC000009Au;
inline constexpr NTSTATUS statusInvalidParameter = (NTSTATUS) 0xC000000Du;
inline constexpr NTSTATUS statusDeviceNotConnected = (NTSTATUS) 0xC000009Du;
inline constexpr NTSTATUS statusObjectNameNotFound = (NTSTATUS) 0xC0000034u;

struct IoctlRequest
{
    std::uint64_t tag = 0;
    ULONG controlCode = 0;
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> output;
};

struct IoctlReply
{
    std::uint64_t tag = 0;
    NTSTATUS status = 0;
    std::uint64_t information = 0;
    std::vector<std::uint8_t> output;
};

struct EnumRequest
{
    std::optional<GUID> category;
    DWORD flags = 0;
    std::wstring enumerator;
};

Frame encodeIoctl (std::uint64_t tag, ULONG code, const void* in, std::uint32_t inSize, const void* out,
                   std::uint32_t outSize);
std::optional<IoctlRequest> decodeIoctl (const Frame& frame);
Frame encodeIoctlReply (const IoctlReply& reply);
std::optional<IoctlReply> decodeIoctlReply (const Frame& frame);
Frame encodeEnumRequest (const EnumRequest& request);
std::optional<EnumRequest> decodeEnumRequest (const Frame& frame);
Frame encodeDeviceList (const std::vector<PublishedDevice>& devices);
std::optional<std::vector<PublishedDevice>> decodeDeviceList (const Frame& frame);
Frame encodeControl (const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeControl (const Frame& frame);
Frame encodeControlReply (const ControlReply& reply);
std::optional<ControlReply> decodeControlReply (const Frame& frame);

struct HandleQuery
{
    std::uint64_t queryId = 0;
    std::uint64_t handleValue = 0;
};

// A successful answer carries exactly one descriptor; the decoded answer takes it over (-1 if none).
struct HandleAnswer
{
    std::uint64_t queryId = 0;
    NTSTATUS status = 0;
    int descriptor = -1;
};

Frame encodeHandleQuery (const HandleQuery& query);
std::optional<HandleQuery> decodeHandleQuery (const Frame& frame);
// On success the descriptor is duplicated into the frame; the caller keeps its own.
Frame encodeHandleAnswer (std::uint64_t queryId, NTSTATUS status, int descriptor = -1);
std::optional<HandleAnswer> decodeHandleAnswer (Frame& frame);

// The Slot frame's payload, written into `bytes` for sendSmallFrame; its size is returned.
std::size_t encodeSlot (std::uint32_t index, std::uint8_t (&bytes)[4]);
// No frame a client sends on a handle is shorter than a Slot frame, so the host reads that much
// of each along with its header.
inline constexpr std::size_t smallestHandleRequest = 4;
std::optional<std::uint32_t> decodeSlot (const Frame& frame); // the index, below slotCount

struct SlotCompletion
{
    std::uint32_t index = 0;
    std::uint64_t tag = 0;
};

Frame encodeSlotCompleted (const SlotCompletion& completion);
std::optional<SlotCompletion> decodeSlotCompleted (const Frame& frame);

} // namespace vel::protocol
