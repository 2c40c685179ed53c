// The streaming engine: the capture streamer that keeps isochronous IN transfers queued on the
// microphone and runs the mixer on each one, and the playback streamer that sends the mixer's
// output packets to the headphones. The IN stream is the clock of the whole device.
//
// Completions run at DISPATCH_LEVEL and allocate nothing; every buffer is allocated when the
// streamers are created.
#pragma once

#include <usb.h>

namespace veldrv
{

struct DeviceState;
struct UsbContext;
struct CaptureStreamer;
struct PlaybackStreamer;

constexpr ULONG captureTransferCount = 5;
constexpr ULONG playbackTransferCount = 2;
constexpr ULONG capturePacketSlot = 96;
constexpr ULONG captureTransferBytes = 960;
constexpr ULONG playbackTransferBytes = 1920;
constexpr ULONG silencePacketBytes = 192;
constexpr ULONG maxPacketsPerTransfer = 8;
constexpr ULONG mixingBufferBytes = 23040;
constexpr ULONG maxPacketLengths = 64;

// A prepared headphone transfer.
struct OutputPacket
{
    ULONG total;
    ULONG packets;
    ULONG lengths[maxPacketLengths];
    UCHAR data[mixingBufferBytes];
};

// Created at device start; nullptr when there is no memory (the device then streams nothing).
CaptureStreamer* createCaptureStreamer (DeviceState* state, UsbContext* usb);
PlaybackStreamer* createPlaybackStreamer (DeviceState* state, UsbContext* usb);
void destroyCaptureStreamer (CaptureStreamer* streamer);
void destroyPlaybackStreamer (PlaybackStreamer* streamer);

// PASSIVE_LEVEL. Stop waits until every transfer is back.
void startStreaming (DeviceState* state);
void stopStreaming (DeviceState* state);
void startCapture (CaptureStreamer* streamer);
void stopCapture (CaptureStreamer* streamer);
void startPlayback (PlaybackStreamer* streamer);
void stopPlayback (PlaybackStreamer* streamer);

// DISPATCH_LEVEL, from the mixer: the next output packet, and the push to send what is ready.
OutputPacket* takeFreeOutputPacket (PlaybackStreamer* streamer);
void queueOutputPacket (PlaybackStreamer* streamer, OutputPacket* packet);
void kickPlayback (PlaybackStreamer* streamer);

} // namespace veldrv
