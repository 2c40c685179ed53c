// The mixer: one run per capture transfer, at DISPATCH_LEVEL inside its completion.
#pragma once

#include <ntddk.h>

namespace veldrv
{

struct DeviceState;

// Mixing buffers, allocated when the device is added.
enum MixingBuffer : int
{
    sourceMusic,
    sourceLinkPlayback,
    sourceMicrophone,
    destinationCaptureStreams,
    destinationLinkCapture,
    destinationHeadphones,
    stereoWork0,
    stereoWork1,
    stereoWork2,
    headphoneOutput,
    pinScratch,
    spareBuffer,
    mixingBufferCount
};

// microphone: mono 16-bit samples, count bytes in packetCount packets of the given lengths (the
// block is modified in place by the microphone gain).
void mixPacket (DeviceState* state, PUCHAR microphone, ULONG count, const ULONG* packetLengths, ULONG packetCount);

} // namespace veldrv
