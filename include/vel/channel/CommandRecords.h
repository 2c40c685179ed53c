// IOCTL_DEVICE_COMMAND: the 128-byte records through which the panels and tools read and change
// the driver's settings. Every command succeeds; a refused value shows only when it is read back.
// Which setting each sub-code and reply slot stands for is in Settings.h.
#pragma once

#include "Fields.h"

#include <array>
#include <cstddef>
#include <initializer_list>

namespace vel::channel
{

constexpr std::uint32_t deviceCommandRecordSize = 128; // request and reply alike

enum CommandOpcode : std::uint32_t
{
    CMD_SET = 23,
    CMD_GET = 24,
};

// The ASCII codes of "0" to "C".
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

//==============================================================================
// Request: {opcode, sub-code, four arguments}, the rest 0.
namespace commandRequest
{
constexpr std::uint32_t opcode = 0;
constexpr std::uint32_t subCode = 4;
constexpr std::uint32_t arguments = 8; // argument n (0..3) at 8 + 4n
constexpr std::uint32_t argumentCount = 4;
constexpr std::uint32_t bytes = arguments + 4 * argumentCount;
} // namespace commandRequest
static_assert (isLaidOut ({{commandRequest::opcode, 4},
                           {commandRequest::subCode, 4},
                           {commandRequest::arguments, 4 * commandRequest::argumentCount}},
                          commandRequest::bytes));
static_assert (commandRequest::bytes <= deviceCommandRecordSize);

// A request's fields, as the driver reads them once from the caller's buffer.
struct CommandRequest
{
    std::uint32_t opcode;
    std::uint32_t subCode;
    std::uint32_t arguments[commandRequest::argumentCount];
};

inline CommandRequest readCommandRequest (const void* record) noexcept
{
    CommandRequest request{};
    request.opcode = readU32 (record, commandRequest::opcode);
    request.subCode = readU32 (record, commandRequest::subCode);
    for (std::uint32_t i = 0; i < commandRequest::argumentCount; ++i)
        request.arguments[i] = readU32 (record, commandRequest::arguments + 4 * i);
    return request;
}

// Fills a zero-filled request record; arguments past the fourth are left out.
inline void writeCommandRequest (void* record, std::uint32_t opcode, std::uint32_t subCode,
                                 const std::uint32_t* arguments, std::size_t count) noexcept
{
    writeU32 (record, commandRequest::opcode, opcode);
    writeU32 (record, commandRequest::subCode, subCode);
    for (std::uint32_t i = 0; i < count && i < commandRequest::argumentCount; ++i)
        writeU32 (record, commandRequest::arguments + 4 * i, arguments[i]);
}

inline void writeCommandRequest (void* record, std::uint32_t opcode, std::uint32_t subCode,
                                 std::initializer_list<std::uint32_t> arguments = {}) noexcept
{
    writeCommandRequest (record, opcode, subCode, arguments.begin(), arguments.size());
}

using CommandRecord = std::array<std::uint8_t, deviceCommandRecordSize>;

// A whole zero-filled request record.
inline CommandRecord makeCommandRequest (std::uint32_t opcode, std::uint32_t subCode,
                                         std::initializer_list<std::uint32_t> arguments = {}) noexcept
{
    CommandRecord record{};
    writeCommandRequest (record.data(), opcode, subCode, arguments);
    return record;
}

//==============================================================================
// What the set commands accept.
constexpr std::uint32_t supportedRates[] = {44100, 48000, 96000};
constexpr std::uint32_t supportedAsioBuffers[] = {32, 64, 128, 256, 512};
constexpr std::uint32_t minUsbbufIndex = 1;
constexpr std::uint32_t maxUsbbufIndex = 8;
constexpr std::uint32_t maxVolumeLevel = 150; // SET_VOLUME's level, as unsigned

constexpr bool isSupportedRate (std::uint32_t rate) noexcept
{
    for (auto supported : supportedRates)
        if (rate == supported)
            return true;
    return false;
}

constexpr bool isSupportedAsioBuffer (std::uint32_t frames) noexcept
{
    for (auto supported : supportedAsioBuffers)
        if (frames == supported)
            return true;
    return false;
}

constexpr bool isUsbbufIndex (std::uint32_t index) noexcept
{
    return index >= minUsbbufIndex && index <= maxUsbbufIndex;
}

// SET_VOLUME's first argument; volume k is read back in GET_MIXER slot k + 1 (offset 4 + 4k).
enum VolumeIndex : std::uint32_t
{
    VOLUME_PLAY12 = 1,
    VOLUME_PLAY34 = 2,
    VOLUME_PLAYMAIN = 3,
    VOLUME_RECMAIN = 4,
    VOLUME_REC12 = 5,
};
constexpr std::uint32_t volumeIndexCount = 5;

//==============================================================================
// GET_STATUS reply.
namespace status
{
constexpr std::uint32_t idVendor = 0;
constexpr std::uint32_t idProduct = 4;
constexpr std::uint32_t reserved = 8;
constexpr std::uint32_t rate = 12;
constexpr std::uint32_t usbbuf = 16;
constexpr std::uint32_t asiobuf = 20;
constexpr std::uint32_t release = 24; // 0, or 1 for ever once the driver lets the headset go
constexpr std::uint32_t link = 28;    // a LinkState
constexpr std::uint32_t bytes = 32;
} // namespace status
static_assert (isLaidOut ({{status::idVendor, 4},
                           {status::idProduct, 4},
                           {status::reserved, 4},
                           {status::rate, 4},
                           {status::usbbuf, 4},
                           {status::asiobuf, 4},
                           {status::release, 4},
                           {status::link, 4}},
                          status::bytes));
static_assert (status::bytes <= deviceCommandRecordSize);

enum LinkState : std::uint32_t
{
    linkNone = 0,
    linkAttached = 1,
    linkStarted = 2, // attached and started
};

// GET_MIXER reply: one u32 per slot, the working switches and volumes in this order.
enum MixerSlot : int
{
    mixerSwitchMonitor,
    mixerSwitchDodge,
    mixerPlay12Vol,
    mixerPlay34Vol,
    mixerPlayMainVol,
    mixerRecMainVol,
    mixerRec12Vol,
    mixerSwitchProcessMusic,
    mixerSwitchCloseMic,
    mixerSwitchCloseMusic,
    mixerSwitchCloseLive,
    mixerSwitchCloseInrec,
    mixerSwitchMic6DB,
    mixerSwitchLrReverse,
};
constexpr int mixerSlotCount = mixerSwitchLrReverse + 1;

constexpr std::uint32_t mixerSlotOffset (int slot) noexcept
{
    return 4 * (std::uint32_t) slot;
}

constexpr std::uint32_t mixerReplyBytes = mixerSlotOffset (mixerSlotCount);
static_assert (mixerReplyBytes <= deviceCommandRecordSize);
static_assert (mixerSlotOffset (mixerPlay12Vol) == 4 + 4 * VOLUME_PLAY12);
static_assert (mixerSlotOffset (mixerRec12Vol) == 4 + 4 * VOLUME_REC12);

// GET_TABLE reply: this many i32 values from offset 0.
constexpr int tableValueCount = 11;
static_assert (4 * tableValueCount <= (int) deviceCommandRecordSize);

} // namespace vel::channel
