// The mixer: one run per capture transfer, at DISPATCH_LEVEL inside its completion.
#pragma once

#include <ntddk.h>

namespace veldrv
{

struct MixerEngine;

// microphone: mono 16-bit samples, count bytes in packetCount packets of the given lengths (the
// block is modified in place by the microphone gain). A block longer than maxMicrophoneBytes is
// dropped whole.
void mixPacket (MixerEngine* engine, PUCHAR microphone, ULONG count, const ULONG* packetLengths, ULONG packetCount);

} // namespace veldrv
