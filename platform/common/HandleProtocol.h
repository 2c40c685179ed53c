// The wire between user processes and the host's handle server: length-prefixed binary frames over
// a SOCK_STREAM Unix socket at hostSocketPath(systemFolder). Both sides run on one machine, but every
// integer is written little-endian so the format never depends on who compiled it.
//
// Frame: u32 payload length, u16 type, u16 flags, then the payload. The first frame of a connection
// says what the connection is:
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
// Strings are u32 length + utf-8 bytes. Every length is checked against the bytes present and
// against the caps below; a frame that breaks them ends its connection.
//
// Flag bit frameCarriesDescriptors marks frames that bring file descriptors along as SCM_RIGHTS
// ancillary data attached to the frame's first byte; sendFrame sets it for a frame that has
// descriptors, and readFrame refuses descriptors on a frame without it.
#pragma once

#include "../host/IoTarget.h"
#include "wintypes.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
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
};

inline constexpr std::uint16_t frameCarriesDescriptors = 0x0001;

inline constexpr std::size_t frameHeaderSize = 8;
inline constexpr std::uint32_t maxIoBufferSize = 1u << 20;        // per input or output buffer
inline constexpr std::uint32_t maxStringSize = 64u * 1024u;       // paths, names, control arguments
inline constexpr std::uint32_t maxFramePayload = 4u * (1u << 20); // two I/O buffers or a device list, with room
inline constexpr std::uint32_t maxDescriptorsPerFrame = 4;

// NTSTATUS values both sides need; the kernel stand-in has its own full set.
inline constexpr NTSTATUS statusSuccess = 0;
inline constexpr NTSTATUS statusPending = 0x00000103;
inline constexpr NTSTATUS statusCancelled = (NTSTATUS) 0xC0000120u;
inline constexpr NTSTATUS statusUnsuccessful = (NTSTATUS) 0xC0000001u;
inline constexpr NTSTATUS statusInsufficientResources = (NTSTATUS) 0xC000009Au;
inline constexpr NTSTATUS statusInvalidParameter = (NTSTATUS) 0xC000000Du;
inline constexpr NTSTATUS statusDeviceNotConnected = (NTSTATUS) 0xC000009Du;
inline constexpr NTSTATUS statusObjectNameNotFound = (NTSTATUS) 0xC0000034u;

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

//==============================================================================
// Payload building and checked parsing.

class Writer
{
public:
    void u8 (std::uint8_t v) { bytes.push_back (v); }
    void u16 (std::uint16_t v);
    void u32 (std::uint32_t v);
    void u64 (std::uint64_t v);
    void i32 (std::int32_t v) { u32 ((std::uint32_t) v); }
    void guid (const GUID& g);
    void raw (const void* data, std::size_t size);
    void string (const std::string& utf8);
    void wstring (const std::wstring& text);

    std::vector<std::uint8_t> bytes;
};

// Every read fails (returns false and stays failed) instead of running past the payload.
class Reader
{
public:
    explicit Reader (const std::vector<std::uint8_t>& payload) : data (payload) {}

    bool u8 (std::uint8_t& v);
    bool u32 (std::uint32_t& v);
    bool u64 (std::uint64_t& v);
    bool i32 (std::int32_t& v);
    bool guid (GUID& g);
    bool raw (std::vector<std::uint8_t>& out, std::uint32_t size);
    bool string (std::string& utf8, std::uint32_t maxSize = maxStringSize);
    bool wstring (std::wstring& text, std::uint32_t maxSize = maxStringSize);
    std::size_t remaining() const { return failed ? 0 : data.size() - position; }
    bool atEnd() const { return !failed && position == data.size(); }

private:
    bool take (std::size_t n);

    const std::vector<std::uint8_t>& data;
    std::size_t position = 0;
    bool failed = false;
};

std::string toUtf8 (const std::wstring& text);
std::wstring fromUtf8 (const std::string& utf8); // invalid sequences become U+FFFD

//==============================================================================
// Socket helpers. Sends never raise SIGPIPE; reads of a whole frame either succeed or report why not.

enum class ReadResult
{
    ok,
    closed,    // orderly end of the stream before a frame began
    broken,    // error or end of stream inside a frame
    malformed, // header breaks the caps or names no known frame type
};

// Frame::descriptors, if any, travel with the frame (still owned, and closed, by the frame).
bool sendFrame (int fd, const Frame& frame);
ReadResult readFrame (int fd, Frame& frame);

// Connects to the host socket; returns -1 and sets errno when no host answers.
int connectToHost (const std::filesystem::path& socketPath);

// Sends one request frame on a fresh connection and reads the reply; for Enum and Control, and for
// Open (the returned descriptor is then kept as the handle's connection, else closed).
std::optional<Frame> exchangeOnce (int fd, const Frame& request, int timeoutMs);

//==============================================================================
// The typed payloads.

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
Frame encodeDeviceList (const std::vector<host::PublishedDevice>& devices);
std::optional<std::vector<host::PublishedDevice>> decodeDeviceList (const Frame& frame);
Frame encodeControl (const std::vector<std::string>& arguments);
std::optional<std::vector<std::string>> decodeControl (const Frame& frame);
Frame encodeControlReply (const host::IoTarget::ControlReply& reply);
std::optional<host::IoTarget::ControlReply> decodeControlReply (const Frame& frame);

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

// The devices an enumeration selects, as SetupDiGetClassDevs does: DIGCF_PRESENT keeps present
// devices (and, for interfaces, enabled ones); a category keeps devices with interfaces of it and
// only those interfaces (unless DIGCF_ALLCLASSES); an enumerator keeps the device whose instance id
// it is, or the devices of that bus ("USB"), compared ignoring case.
std::vector<host::PublishedDevice> selectDevices (const std::vector<host::PublishedDevice>& devices,
                                                  const EnumRequest& request);

} // namespace vel::protocol
