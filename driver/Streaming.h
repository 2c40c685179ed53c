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

// The memory of one isochronous transfer: its IRP (one stack location more than the bus needs),
// its URB with room for `packets` packets, and its data buffer.
struct TransferMemory
{
    PIRP irp;
    PURB urb;
    PUCHAR buffer;
};
bool allocateTransferMemory (TransferMemory& memory, PDEVICE_OBJECT target, ULONG packets, ULONG bufferBytes);
void freeTransferMemory (TransferMemory& memory);

// Sends a transfer whose URB is filled in, with the completion routine on success, error and cancel.
void sendTransfer (TransferMemory& memory, PDEVICE_OBJECT target, PIO_COMPLETION_ROUTINE completion, PVOID context);

// Cancels every transfer and waits, below DISPATCH_LEVEL, until `idle` says all are back, cancelling
// again every 10 ms: a completion that resubmitted its transfer just as the stop began sends it to the
// bus after the first cancel. A transfer still at the bus owns its IRP, URB and buffer, which the
// next start reuses and removal frees, so the wait does not give up; a bus completes a cancelled
// transfer at once.
void cancelAndWaitForTransfers (bool (*idle) (PVOID), void (*cancelAll) (PVOID), PVOID context);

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
