// The mixer and the pin transfers. Everything here runs at DISPATCH_LEVEL inside a capture
// completion; it allocates nothing, reads each setting once per packet, and takes only the locks
// it names: each FIFO's own, the link's for signalling, and a pin slot's around the FIFO work of a
// pin transfer.
#include "Mixer.h"
#include "DeviceState.h"
#include "StreamPin.h"
#include "Streaming.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
using namespace vel::channel;

namespace
{
constexpr LONG sampleLimit = 32767;

inline SHORT saturate (LONG value)
{
    return (SHORT) (value > sampleLimit ? sampleLimit : (value < -sampleLimit ? -sampleLimit : value));
}

inline SHORT* samples (DeviceState* state, int buffer) { return reinterpret_cast<SHORT*> (state->mixing[buffer]); }

void route (LONG* matrix, ULONG destination, ULONG destinationChannel, ULONG source, ULONG sourceChannel)
{
    matrix[routeIndex (destination, destinationChannel, source, sourceChannel)] = 1;
}

void buildRoutes (LONG* matrix, bool linkActive, bool monitor, bool processMusic)
{
    constexpr ULONG music = 0, linkPlayback = 1, microphone = 2;
    constexpr ULONG captureStreams = 0, linkCapture = 1, headphones = 2;

    RtlZeroMemory (matrix, sizeof (LONG) * routingMatrixEntries);
    if (linkActive)
    {
        route (matrix, linkCapture, 0, microphone, 0);
        route (matrix, linkCapture, 1, microphone, 1);
        route (matrix, captureStreams, 0, linkPlayback, 0);
        route (matrix, captureStreams, 1, linkPlayback, 1);
        if (monitor)
        {
            route (matrix, headphones, 0, linkPlayback, 0);
            route (matrix, headphones, 1, linkPlayback, 1);
        }
        if (processMusic)
        {
            route (matrix, linkCapture, 2, music, 0);
            route (matrix, linkCapture, 3, music, 1);
            route (matrix, headphones, 0, linkPlayback, 2);
            route (matrix, headphones, 1, linkPlayback, 3);
        }
        else
        {
            route (matrix, headphones, 0, music, 0);
            route (matrix, headphones, 1, music, 1);
        }
        return;
    }

    route (matrix, headphones, 0, music, 0);
    route (matrix, headphones, 1, music, 1);
    route (matrix, captureStreams, 0, microphone, 0);
    route (matrix, captureStreams, 1, microphone, 1);
    if (monitor)
    {
        route (matrix, headphones, 0, microphone, 0);
        route (matrix, headphones, 1, microphone, 1);
    }
}

// Copies stereo samples scaled by volume / 100 (truncating toward zero, saturated).
void scaleInto (SHORT* destination, const SHORT* source, ULONG bytes, ULONG volume)
{
    for (ULONG i = 0; i < bytes / 2; ++i)
        destination[i] = saturate ((LONG) source[i] * (LONG) volume / 100);
}

StreamPinContext* contextOf (PKSPIN pin) { return static_cast<StreamPinContext*> (pin->Context); }

// Render pin → the first playback stream FIFO, s bytes, under the slot's lock.
void transferFromRenderPin (DeviceState* state, ULONG s, ULONG volume)
{
    const int slot = pinSlotFor (0);
    KIRQL irql;
    KeAcquireSpinLock (&state->pinSlotLocks[slot], &irql);
    if (auto* pin = state->pinSlots[slot])
    {
        if (auto* pointer = KsPinGetLeadingEdgeStreamPointer (pin, KSSTREAM_POINTER_STATE_LOCKED))
        {
            auto* scratch = samples (state, pinScratch);
            bool usable = true;
            if (pointer->Offset->Data == nullptr || pointer->Offset->Remaining == 0)
                usable = NT_SUCCESS (KsStreamPointerAdvance (pointer));

            if (usable)
            {
                const ULONG r = pointer->Offset->Remaining;
                auto move = [&] (ULONG bytes, BOOLEAN release) {
                    scaleInto (scratch, reinterpret_cast<const SHORT*> (pointer->Offset->Data), bytes, volume);
                    appendToFifo (state->playbackStreams[0], scratch, bytes);
                    contextOf (pin)->position = contextOf (pin)->position + bytes;
                    return KsStreamPointerAdvanceOffsets (pointer, bytes, 0, release);
                };
                if (r < s)
                {
                    if (NT_SUCCESS (move (r, TRUE)) && pointer->Offset->Remaining >= s - r)
                        move (s - r, FALSE);
                }
                else
                {
                    move (s, FALSE);
                }
            }
            KsStreamPointerUnlock (pointer, FALSE);
        }
    }
    KeReleaseSpinLock (&state->pinSlotLocks[slot], irql);
}

// The first capture stream FIFO → the capture pin, s bytes, under the slot's lock.
void transferToCapturePin (DeviceState* state, ULONG s, ULONG volume)
{
    const int slot = pinSlotFor (2);
    KIRQL irql;
    KeAcquireSpinLock (&state->pinSlotLocks[slot], &irql);
    if (auto* pin = state->pinSlots[slot])
    {
        if (auto* pointer = KsPinGetLeadingEdgeStreamPointer (pin, KSSTREAM_POINTER_STATE_LOCKED))
        {
            auto* scratch = samples (state, pinScratch);
            bool usable = true;
            if (pointer->Offset->Data == nullptr || pointer->Offset->Remaining == 0)
                usable = NT_SUCCESS (KsStreamPointerAdvance (pointer));

            bool emptyFrame = ! usable;
            if (usable)
            {
                const ULONG r = pointer->Offset->Remaining;
                auto move = [&] (ULONG bytes, BOOLEAN release) {
                    if (! takeFromFifo (state->captureStreams[0], scratch, bytes))
                        return STATUS_DEVICE_NOT_READY;
                    scaleInto (reinterpret_cast<SHORT*> (pointer->Offset->Data), scratch, bytes, volume);
                    contextOf (pin)->position = contextOf (pin)->position + bytes;
                    return KsStreamPointerAdvanceOffsets (pointer, 0, bytes, release);
                };
                if (r < s)
                {
                    if (NT_SUCCESS (move (r, TRUE)) && pointer->Offset->Remaining >= s - r)
                        move (s - r, FALSE);
                }
                else
                {
                    move (s, FALSE);
                }
                emptyFrame = pointer->Offset->Data == nullptr;
            }
            KsStreamPointerUnlock (pointer, emptyFrame);
        }
    }
    KeReleaseSpinLock (&state->pinSlotLocks[slot], irql);
}
} // namespace

void mixPacket (DeviceState* state, PUCHAR microphone, ULONG count, const ULONG* packetLengths, ULONG packetCount)
{
    if (count > mixingBufferBytes / 6)
        return; // 6-channel frames of this many samples would not fit the mixing buffers

    const ULONG n = count / 2;
    const ULONG a = 12 * n;
    const ULONG s = 4 * n;

    // Every shared setting is read once, here.
    const bool linkActive = state->link.attached && state->link.started;
    const auto* settings = state->mixerValues;
    const bool monitor = settings[mixerSwitchMonitor] != 0;
    const bool processMusic = settings[mixerSwitchProcessMusic] != 0;
    const bool closeMic = settings[mixerSwitchCloseMic] != 0;
    const bool mic6dB = settings[mixerSwitchMic6DB] != 0;
    const bool closeLive = settings[mixerSwitchCloseLive] != 0;
    const bool lrReverse = settings[mixerSwitchLrReverse] != 0;
    const ULONG recMain = settings[mixerRecMainVol];
    const ULONG playMain = settings[mixerPlayMainVol];
    const ULONG play12 = settings[mixerPlay12Vol];
    const ULONG rec12 = settings[mixerRec12Vol];

    auto* matrix = state->routingMatrix;
    buildRoutes (matrix, linkActive, monitor, processMusic);

    // Microphone gain, in place.
    auto* mic = reinterpret_cast<SHORT*> (microphone);
    for (ULONG i = 0; i < n; ++i)
        mic[i] = closeMic ? 0 : saturate ((LONG) mic[i] * (LONG) recMain / (mic6dB ? 50 : 100));

    for (int b = 0; b < mixingBufferCount; ++b)
        RtlZeroMemory (state->mixing[b], a);

    auto* micSource = samples (state, sourceMicrophone);
    for (ULONG i = 0; i < n; ++i)
        micSource[6 * i] = micSource[6 * i + 1] = mic[i];

    if (linkActive)
        takeFromFifo (state->link.playback, state->mixing[sourceLinkPlayback], a);

    // Windows playback: the render pin's frames through the first playback stream FIFO.
    for (auto& fifo : state->playbackStreams)
        clearFifo (fifo);
    transferFromRenderPin (state, s, play12);
    for (int k = 0; k < 3; ++k)
        takeFromFifo (state->playbackStreams[k], state->mixing[stereoWork0 + k], s);
    auto* music = samples (state, sourceMusic);
    const auto* stereo = samples (state, stereoWork0);
    for (ULONG i = 0; i < n; ++i)
    {
        music[6 * i] = stereo[2 * i];
        music[6 * i + 1] = stereo[2 * i + 1];
    }

    // Route every set entry, saturating.
    for (ULONG d = 0; d < 3; ++d)
    {
        auto* destination = samples (state, destinationCaptureStreams + (int) d);
        for (ULONG k = 0; k < 6; ++k)
            for (ULONG src = 0; src < 3; ++src)
                for (ULONG j = 0; j < 6; ++j)
                {
                    if (matrix[routeIndex (d, k, src, j)] == 0)
                        continue;
                    const auto* source = samples (state, sourceMusic + (int) src);
                    for (ULONG i = 0; i < n; ++i)
                        destination[6 * i + k] = saturate ((LONG) destination[6 * i + k] + source[6 * i + j]);
                }
    }

    if (linkActive)
        deliverCaptureBlock (state->link, state->mixing[destinationLinkCapture], a);

    // Windows capture: three stereo streams, the first delivered to the capture pin.
    const auto* captureStreams = samples (state, destinationCaptureStreams);
    for (int k = 0; k < 3; ++k)
    {
        auto* split = samples (state, stereoWork0 + k);
        const bool silent = k == 0 && closeLive;
        for (ULONG i = 0; i < n; ++i)
        {
            split[2 * i] = silent ? 0 : captureStreams[6 * i + 2 * k];
            split[2 * i + 1] = silent ? 0 : captureStreams[6 * i + 2 * k + 1];
        }
        appendToFifo (state->captureStreams[k], split, s);
    }
    transferToCapturePin (state, s, rec12);
    for (auto& fifo : state->captureStreams)
        clearFifo (fifo);

    // Headphones.
    const auto* headphones = samples (state, destinationHeadphones);
    auto* output = samples (state, headphoneOutput);
    for (ULONG i = 0; i < n; ++i)
    {
        const auto left = saturate ((LONG) headphones[6 * i] * (LONG) playMain / 100);
        const auto right = saturate ((LONG) headphones[6 * i + 1] * (LONG) playMain / 100);
        output[2 * i] = lrReverse ? right : left;
        output[2 * i + 1] = lrReverse ? left : right;
    }

    if (auto* packet = state->playback != nullptr ? takeFreeOutputPacket (state->playback) : nullptr)
    {
        RtlCopyMemory (packet->data, output, s);
        packet->packets = packetCount < maxPacketLengths ? packetCount : maxPacketLengths;
        for (ULONG i = 0; i < packet->packets; ++i)
            packet->lengths[i] = 2 * packetLengths[i];
        packet->total = 2 * count;
        queueOutputPacket (state->playback, packet);
    }
    kickPlayback (state->playback);
}

} // namespace veldrv
