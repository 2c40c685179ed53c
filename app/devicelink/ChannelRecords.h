// The private channel between velpanel and veldrv: control codes, opcodes, sub-codes and record
// layouts. This header is the one definition of the wire format; the driver and the application
// both include it. All integers are little-endian; records are read and written at fixed byte
// offsets, never through the bytes-returned count.
#pragma once

#include <cstdint>
#include <cstring>

namespace vel::channel
{

//==============================================================================
// Control codes: METHOD_NEITHER, FILE_ANY_ACCESS, FILE_DEVICE_UNKNOWN.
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

//==============================================================================
// Audio channel opcodes and sizes.
enum AudioOpcode : std::uint32_t
{
    AUDIO_ATTACH = 1,
    AUDIO_DETACH = 2,
    AUDIO_READ = 3,
    AUDIO_WRITE = 4,
    AUDIO_GUARD = 5,
    AUDIO_START = 6,
    AUDIO_STOP = 7,
};

constexpr std::uint32_t audioAttachRecordSize = 256;
constexpr std::uint32_t audioControlRecordSize = 16; // DETACH, START, STOP
constexpr std::uint32_t audioDataRecordSize = 46080; // READ, WRITE; also the driver's staging buffer
constexpr std::uint32_t audioGuardRecordSize = 512;
constexpr std::uint32_t audioReadHeaderSize = 4;
constexpr std::uint32_t audioWriteHeaderSize = 12;
constexpr std::uint32_t maxCaptureBlockBytes = 10584;  // 20 ms at 44100 Hz, 882 frames
constexpr std::uint32_t maxPlaybackBlockBytes = 46068; // 46080 minus the write header
constexpr std::uint32_t linkChannels = 6;
constexpr std::uint32_t linkBitsPerSample = 16;
constexpr std::uint32_t linkFrameBytes = linkChannels * 2;
constexpr std::uint32_t linkFifoCapacity = 92160;
constexpr std::uint32_t periodFrames = 240;

//==============================================================================
// Device commands: 128-byte request {opcode, sub-code, four arguments}, 128-byte reply.
constexpr std::uint32_t deviceCommandRecordSize = 128;

enum CommandOpcode : std::uint32_t
{
    CMD_SET = 23,
    CMD_GET = 24,
};

enum CommandSubCode : std::uint32_t
{
    SET_RATE = 48,
    SET_ASIOBUF = 49,
    SET_USBBUF = 50,
    GET_STATUS = 51,
    SET_RELEASE = 52,
    SET_DETACH = 53,
    SET_SWITCH_MONITOR = 55,
    SET_SWITCH_DODGE = 56,
    SET_VOLUME = 57,
    GET_MIXER = 58,
    SET_SWITCH_PROCESS_MUSIC = 59,
    SET_SWITCH_CLOSE_MIC = 60,
    SET_SWITCH_CLOSE_MUSIC = 61,
    SET_SWITCH_CLOSE_LIVE = 62,
    SET_SWITCH_CLOSE_INREC = 63,
    SET_SWITCH_MIC_6DB = 64,
    SET_SWITCH_LR_REVERSE = 65,
    GET_TABLE = 66,
    SET_USB_QUERY = 67,
};

// Byte offsets in a device command request.
constexpr std::uint32_t commandOpcodeOffset = 0;
constexpr std::uint32_t commandSubCodeOffset = 4;
constexpr std::uint32_t commandArgumentOffset = 8; // argument n (0..3) at 8 + 4n

// Volume indices of SET_VOLUME, also the GET_MIXER slot at offset 4 + 4k.
enum VolumeIndex : std::uint32_t
{
    VOLUME_PLAY12 = 1,
    VOLUME_PLAY34 = 2,
    VOLUME_PLAYMAIN = 3,
    VOLUME_RECMAIN = 4,
    VOLUME_REC12 = 5,
};
constexpr std::uint32_t maxVolumeLevel = 150;

// GET_STATUS reply offsets.
namespace status
{
    constexpr std::uint32_t idVendor = 0;
    constexpr std::uint32_t idProduct = 4;
    constexpr std::uint32_t reserved = 8;
    constexpr std::uint32_t rate = 12;
    constexpr std::uint32_t usbbuf = 16;
    constexpr std::uint32_t asiobuf = 20;
    constexpr std::uint32_t release = 24;
    constexpr std::uint32_t link = 28;
} // namespace status

// GET_MIXER reply: fourteen u32 slots in this order, named as the driver's registry values.
constexpr int mixerSlotCount = 14;
constexpr const char* mixerSlotNames[mixerSlotCount] = {
    "switchMonitor",      "switchDodge",    "play12vol",        "play34vol",       "playmainvol",
    "recmainvol",         "rec12vol",       "switchProcessMusic", "switchCloseMic", "switchCloseMusic",
    "switchCloseLive",    "switchCloseInrec", "switchMic6DB",   "switchLrReverse",
};

constexpr int tableValueCount = 11;

//==============================================================================
// USB passthrough opcodes.
enum PassthroughOpcode : std::uint32_t
{
    USB_READ_PIPE = 21,
    USB_WRITE_PIPE = 22,
    USB_RESERVED_23 = 23,
    USB_RESERVED_24 = 24,
    USB_PIPES_PRESENT = 25,
    USB_CONTROL = 26,
    ROUTE_GET = 27,
    ROUTE_SET = 28,
};

constexpr std::uint32_t passthroughRecordSize = 64;  // smallest reply the pipe reads fill
constexpr std::uint32_t usbControlRecordSize = 256;
constexpr std::uint32_t usbControlDataOffset = 32;
constexpr std::uint32_t maxUsbControlLength = 64;
constexpr std::uint32_t pipeTransferBytes = 8;
constexpr std::uint32_t routingMatrixEntries = 324;
constexpr std::uint32_t routingMatrixBytes = routingMatrixEntries * 4;

//==============================================================================
// Little-endian field access at byte offsets; both sides use these, never struct overlays, so the
// layout cannot drift with a compiler's padding.
inline std::uint32_t readU32 (const void* record, std::uint32_t offset) noexcept
{
    const auto* p = static_cast<const std::uint8_t*> (record) + offset;
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

inline std::uint64_t readU64 (const void* record, std::uint32_t offset) noexcept
{
    return (std::uint64_t) readU32 (record, offset) | ((std::uint64_t) readU32 (record, offset + 4) << 32);
}

inline void writeU32 (void* record, std::uint32_t offset, std::uint32_t value) noexcept
{
    auto* p = static_cast<std::uint8_t*> (record) + offset;
    p[0] = (std::uint8_t) value;
    p[1] = (std::uint8_t) (value >> 8);
    p[2] = (std::uint8_t) (value >> 16);
    p[3] = (std::uint8_t) (value >> 24);
}

inline void writeU64 (void* record, std::uint32_t offset, std::uint64_t value) noexcept
{
    writeU32 (record, offset, (std::uint32_t) value);
    writeU32 (record, offset + 4, (std::uint32_t) (value >> 32));
}

} // namespace vel::channel
