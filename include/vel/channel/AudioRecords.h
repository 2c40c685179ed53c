// IOCTL_AUDIO_CHANNEL: the audio link through which one application exchanges 6-channel blocks
// with the driver's mixer. Opcodes, record layouts, the block format and the sizes both sides
// allocate.
#pragma once

#include "Fields.h"

namespace vel::channel
{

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

//==============================================================================
// Blocks: whole frames of six signed 16-bit little-endian channels.
constexpr std::uint32_t linkChannels = 6;
constexpr std::uint32_t linkBitsPerSample = 16;
constexpr std::uint32_t linkFrameBytes = linkChannels * 2;
constexpr std::uint32_t periodFrames = 240;           // one application processing period
constexpr std::uint32_t maxCaptureBlockBytes = 10584; // 20 ms at 44100 Hz, 882 frames
constexpr std::uint32_t linkFifoCapacity = 92160;     // application rings and driver link FIFOs

// The buffers the application sends with each opcode.
constexpr std::uint32_t audioAttachRecordSize = 256;
constexpr std::uint32_t audioControlRecordSize = 16; // DETACH, START, STOP
constexpr std::uint32_t audioDataRecordSize = 46080; // READ, WRITE; also the driver's staging buffer
constexpr std::uint32_t audioGuardRecordSize = 512;

//==============================================================================
// Every request but ATTACH: the opcode and the link id it is meant for (0 is no link).
namespace linkRequest
{
constexpr std::uint32_t opcode = 0;
constexpr std::uint32_t linkId = 4;
constexpr std::uint32_t bytes = 8;
} // namespace linkRequest
static_assert (isLaidOut ({{linkRequest::opcode, 4}, {linkRequest::linkId, 4}}, linkRequest::bytes));
static_assert (linkRequest::bytes <= audioControlRecordSize);

// AUDIO_ATTACH request: the 64-bit handle of an event of the caller's process (a 32-bit caller
// sign-extends it), which the driver signals when capture audio is ready; 0 for none.
namespace attachRequest
{
constexpr std::uint32_t opcode = 0;
constexpr std::uint32_t reserved = 4;
constexpr std::uint32_t eventHandle = 8;
constexpr std::uint32_t bytes = 16;
} // namespace attachRequest
static_assert (isLaidOut ({{attachRequest::opcode, 4}, {attachRequest::reserved, 4}, {attachRequest::eventHandle, 8}},
                          attachRequest::bytes));
static_assert (attachRequest::bytes <= audioAttachRecordSize);

// AUDIO_ATTACH reply.
struct AttachReply
{
    std::uint32_t linkId;
    std::uint32_t sampleRate;    // Hz
    std::uint32_t bitsPerSample; // always linkBitsPerSample
    std::uint32_t channels;      // always linkChannels
    std::uint32_t asiobuf;       // the driver's "asiobuf" setting, frames
};

namespace attachReply
{
constexpr std::uint32_t linkId = 0;
constexpr std::uint32_t sampleRate = 4;
constexpr std::uint32_t bitsPerSample = 8;
constexpr std::uint32_t channels = 12;
constexpr std::uint32_t asiobuf = 16;
constexpr std::uint32_t bytes = 20;
} // namespace attachReply
static_assert (isLaidOut ({{attachReply::linkId, 4},
                           {attachReply::sampleRate, 4},
                           {attachReply::bitsPerSample, 4},
                           {attachReply::channels, 4},
                           {attachReply::asiobuf, 4}},
                          attachReply::bytes));
static_assert (attachReply::bytes <= audioAttachRecordSize);

// AUDIO_READ reply: the length L of the capture block (0 when there is none), then the block.
namespace readReply
{
constexpr std::uint32_t length = 0;
constexpr std::uint32_t block = 4;
} // namespace readReply
static_assert (readReply::block + maxCaptureBlockBytes <= audioDataRecordSize);

// AUDIO_WRITE request: the link header, the length L of the playback block, then the block.
namespace writeRequest
{
constexpr std::uint32_t opcode = linkRequest::opcode;
constexpr std::uint32_t linkId = linkRequest::linkId;
constexpr std::uint32_t length = 8;
constexpr std::uint32_t block = 12;
} // namespace writeRequest
static_assert (isLaidOut ({{writeRequest::opcode, 4}, {writeRequest::linkId, 4}, {writeRequest::length, 4}},
                          writeRequest::block));
constexpr std::uint32_t maxPlaybackBlockBytes = audioDataRecordSize - writeRequest::block;
static_assert (maxPlaybackBlockBytes == 46068);

//==============================================================================
// Builders and readers. Requests go into zero-filled buffers of the record sizes above.

inline void writeAttachRequest (void* record, std::uint64_t eventHandle) noexcept
{
    writeU32 (record, attachRequest::opcode, AUDIO_ATTACH);
    writeU64 (record, attachRequest::eventHandle, eventHandle);
}

inline void writeLinkRequest (void* record, std::uint32_t opcode, std::uint32_t linkId) noexcept
{
    writeU32 (record, linkRequest::opcode, opcode);
    writeU32 (record, linkRequest::linkId, linkId);
}

inline void writeWriteRequestHeader (void* record, std::uint32_t linkId, std::uint32_t blockBytes) noexcept
{
    writeLinkRequest (record, AUDIO_WRITE, linkId);
    writeU32 (record, writeRequest::length, blockBytes);
}

inline void writeAttachReply (void* record, const AttachReply& reply) noexcept
{
    writeU32 (record, attachReply::linkId, reply.linkId);
    writeU32 (record, attachReply::sampleRate, reply.sampleRate);
    writeU32 (record, attachReply::bitsPerSample, reply.bitsPerSample);
    writeU32 (record, attachReply::channels, reply.channels);
    writeU32 (record, attachReply::asiobuf, reply.asiobuf);
}

inline AttachReply readAttachReply (const void* record) noexcept
{
    return {readU32 (record, attachReply::linkId), readU32 (record, attachReply::sampleRate),
            readU32 (record, attachReply::bitsPerSample), readU32 (record, attachReply::channels),
            readU32 (record, attachReply::asiobuf)};
}

} // namespace vel::channel
