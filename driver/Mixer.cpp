// The mixer and the pin transfers: the path of one microphone packet through the engine, top to
// bottom. Everything here runs at DISPATCH_LEVEL inside a capture completion. It allocates nothing
// (the engine's buffers were allocated when the device was added), reads the shared settings once
// per packet (takeMixerSnapshot, through the volatile accessors, as the requests change them
// meanwhile), and takes only the locks it names: the audio link's FIFOs' own and
// the link's lock for signalling (inside AudioLink), and a pin slot's lock for the whole of a pin
// transfer. No two of them are held together.
#include "Mixer.h"
#include "AudioLink.h"
#include "MixerEngine.h"
#include "StreamPin.h"
#include "Streaming.h"

namespace veldrv
{
using namespace vel::channel;

namespace
{
constexpr LONG sampleLimit = 32767;
constexpr LONG percent = 100;
constexpr LONG percentWith6dB = 50; // "switchMic6DB" doubles the microphone gain

// A stereo pair's place in a stereo frame, and in the 6-channel frame of a source or destination
// whose first pair it is.
constexpr ULONG leftChannel = 0;
constexpr ULONG rightChannel = 1;

inline SHORT saturate (LONG value)
{
    return (SHORT) (value > sampleLimit ? sampleLimit : (value < -sampleLimit ? -sampleLimit : value));
}

// The samples of one channel of frame i in a 6-channel or stereo buffer.
inline ULONG mixSample (ULONG frame, ULONG channel)
{
    return mixChannels * frame + channel;
}
inline ULONG stereoSample (ULONG frame, ULONG channel)
{
    return stereoChannels * frame + channel;
}

//==============================================================================
// Routing
void route (LONG* matrix, MixDestination destination, ULONG destinationChannel, MixSource source, ULONG sourceChannel)
{
    matrix[routeIndex (destination, destinationChannel, source, sourceChannel)] = 1;
}

// Stereo pairs in a 6-channel frame, by their first channel. On the audio link the first pair
// carries the voice and the second the music; the other sources and destinations use only the first.
constexpr ULONG firstPair = 0;
constexpr ULONG secondPair = 2;

// Left and right of a source into left and right of a destination.
void routeStereo (LONG* matrix, MixDestination destination, ULONG destinationLeft, MixSource source, ULONG sourceLeft)
{
    route (matrix, destination, destinationLeft, source, sourceLeft);
    route (matrix, destination, destinationLeft + 1, source, sourceLeft + 1);
}

// With an application on the audio link, it gets the microphone (and, when it processes the music,
// the Windows playback) and gives back what Windows records and what the headphones play.
void buildRoutes (LONG* matrix, const MixerSnapshot& settings)
{
    RtlZeroMemory (matrix, sizeof (LONG) * routingMatrixEntries);
    if (settings.linkActive)
    {
        routeStereo (matrix, destinationLinkCapture, firstPair, sourceMicrophone, firstPair);
        routeStereo (matrix, destinationCaptureStreams, firstPair, sourceLinkPlayback, firstPair);
        if (settings.monitor)
            routeStereo (matrix, destinationHeadphones, firstPair, sourceLinkPlayback, firstPair);
        if (settings.processMusic)
        {
            routeStereo (matrix, destinationLinkCapture, secondPair, sourceMusic, firstPair);
            routeStereo (matrix, destinationHeadphones, firstPair, sourceLinkPlayback, secondPair);
        }
        else
        {
            routeStereo (matrix, destinationHeadphones, firstPair, sourceMusic, firstPair);
        }
        return;
    }

    routeStereo (matrix, destinationHeadphones, firstPair, sourceMusic, firstPair);
    routeStereo (matrix, destinationCaptureStreams, firstPair, sourceMicrophone, firstPair);
    if (settings.monitor)
        routeStereo (matrix, destinationHeadphones, firstPair, sourceMicrophone, firstPair);
}

// For every set entry, adds a source channel into a destination channel, saturating.
void mixRoutes (MixerEngine* engine, ULONG frames)
{
    const auto* matrix = engine->routingMatrix;
    for (ULONG destination = 0; destination < mixDestinationCount; ++destination)
    {
        auto* into = engine->destinations[destination];
        for (ULONG destinationChannel = 0; destinationChannel < mixChannels; ++destinationChannel)
            for (ULONG source = 0; source < mixSourceCount; ++source)
                for (ULONG sourceChannel = 0; sourceChannel < mixChannels; ++sourceChannel)
                {
                    if (matrix[routeIndex (destination, destinationChannel, source, sourceChannel)] == 0)
                        continue;
                    const auto* from = engine->sources[source];
                    for (ULONG frame = 0; frame < frames; ++frame)
                    {
                        auto& sample = into[mixSample (frame, destinationChannel)];
                        sample = saturate ((LONG) sample + from[mixSample (frame, sourceChannel)]);
                    }
                }
    }
}

//==============================================================================
// Pin transfers, each under its slot's lock

// Copies samples scaled by volume / 100 (truncating toward zero, saturated).
void scaleInto (SHORT* destination, const SHORT* source, ULONG bytes, ULONG volume)
{
    for (ULONG i = 0; i < bytes / bytesPerSample; ++i)
        destination[i] = saturate ((LONG) source[i] * (LONG) volume / percent);
}

// Under the pin's slot lock; the position property reads the count without it.
void advancePosition (PKSPIN pin, ULONG bytes)
{
    auto* context = static_cast<StreamPinContext*> (pin->Context);
    WriteULong64NoFence (&context->position, ReadULong64NoFence (&context->position) + bytes);
}

// Moves `wanted` bytes through the pin's leading edge: what the current frame holds, and when that
// is less, the rest from the next frame if it holds all of it. `move` copies one piece and advances
// the stream pointer. Returns the frame's emptiness for the unlock of the capture direction.
template <typename Move> bool transferThroughPin (PKSSTREAM_POINTER pointer, ULONG wanted, Move&& move)
{
    if (pointer->Offset->Data == nullptr || pointer->Offset->Remaining == 0)
        if (! NT_SUCCESS (KsStreamPointerAdvance (pointer)))
            return true;

    const ULONG remaining = pointer->Offset->Remaining;
    if (remaining < wanted)
    {
        if (NT_SUCCESS (move (0, remaining, TRUE)) && pointer->Offset->Remaining >= wanted - remaining)
            move (remaining, wanted - remaining, FALSE);
    }
    else
    {
        move (0, wanted, FALSE);
    }
    return pointer->Offset->Data == nullptr;
}

// The render pin's next stereo bytes into the engine's render stream, scaled by "play12vol". A pin
// that has less than the whole packet leaves the music silent for it.
void takeFromRenderPin (MixerEngine* engine, ULONG stereoBytes, ULONG volume)
{
    auto& slot = engine->pinSlots[renderPinSlot];
    ULONG moved = 0;
    KIRQL irql;
    KeAcquireSpinLock (&slot.lock, &irql);
    if (auto* pin = slot.serving)
    {
        if (auto* pointer = KsPinGetLeadingEdgeStreamPointer (pin, KSSTREAM_POINTER_STATE_LOCKED))
        {
            auto* stream = engine->renderStream;
            transferThroughPin (pointer, stereoBytes,
                                [&] (ULONG at, ULONG bytes, BOOLEAN release)
                                {
                                    scaleInto (stream + at / bytesPerSample,
                                               reinterpret_cast<const SHORT*> (pointer->Offset->Data), bytes, volume);
                                    moved += bytes;
                                    advancePosition (pin, bytes);
                                    return KsStreamPointerAdvanceOffsets (pointer, bytes, 0, release);
                                });
            KsStreamPointerUnlock (pointer, FALSE);
        }
    }
    KeReleaseSpinLock (&slot.lock, irql);
    if (moved < stereoBytes)
        RtlZeroMemory (engine->renderStream, stereoBytes);
}

// Capture stream A into the capture pin's frames, scaled by "rec12vol".
void giveToCapturePin (MixerEngine* engine, ULONG stereoBytes, ULONG volume)
{
    auto& slot = engine->pinSlots[capturePinSlot];
    KIRQL irql;
    KeAcquireSpinLock (&slot.lock, &irql);
    if (auto* pin = slot.serving)
    {
        if (auto* pointer = KsPinGetLeadingEdgeStreamPointer (pin, KSSTREAM_POINTER_STATE_LOCKED))
        {
            const auto* stream = engine->captureStream;
            const bool emptyFrame =
                transferThroughPin (pointer, stereoBytes,
                                    [&] (ULONG at, ULONG bytes, BOOLEAN release)
                                    {
                                        scaleInto (reinterpret_cast<SHORT*> (pointer->Offset->Data),
                                                   stream + at / bytesPerSample, bytes, volume);
                                        advancePosition (pin, bytes);
                                        return KsStreamPointerAdvanceOffsets (pointer, 0, bytes, release);
                                    });
            KsStreamPointerUnlock (pointer, emptyFrame);
        }
    }
    KeReleaseSpinLock (&slot.lock, irql);
}
} // namespace

//==============================================================================
void mixPacket (MixerEngine* engine, PUCHAR microphone, ULONG count, const ULONG* packetLengths, ULONG packetCount)
{
    if (count > maxMicrophoneBytes)
        return;

    const ULONG frames = count / microphoneFrameBytes;
    const ULONG mixBytes = frames * mixFrameBytes;
    const ULONG stereoBytes = frames * stereoFrameBytes;

    const auto settings = takeMixerSnapshot (engine);
    buildRoutes (engine->routingMatrix, settings);

    // Microphone gain, in place.
    auto* mic = reinterpret_cast<SHORT*> (microphone);
    const LONG micDivisor = settings.mic6dB ? percentWith6dB : percent;
    for (ULONG frame = 0; frame < frames; ++frame)
        mic[frame] = settings.closeMic ? 0 : saturate ((LONG) mic[frame] * (LONG) settings.recMainVol / micDivisor);

    for (auto* buffer : engine->sources)
        RtlZeroMemory (buffer, mixBytes);
    for (auto* buffer : engine->destinations)
        RtlZeroMemory (buffer, mixBytes);

    auto* micSource = engine->sources[sourceMicrophone];
    for (ULONG frame = 0; frame < frames; ++frame)
        micSource[mixSample (frame, leftChannel)] = micSource[mixSample (frame, rightChannel)] = mic[frame];

    // The application's block for this packet; a link that has none leaves its source silent.
    if (settings.linkActive)
        takePlaybackBlock (*engine->link, engine->sources[sourceLinkPlayback], mixBytes);

    // Windows playback.
    takeFromRenderPin (engine, stereoBytes, settings.play12Vol);
    auto* music = engine->sources[sourceMusic];
    const auto* render = engine->renderStream;
    for (ULONG frame = 0; frame < frames; ++frame)
    {
        music[mixSample (frame, leftChannel)] = render[stereoSample (frame, leftChannel)];
        music[mixSample (frame, rightChannel)] = render[stereoSample (frame, rightChannel)];
    }

    mixRoutes (engine, frames);

    if (settings.linkActive)
        deliverCaptureBlock (*engine->link, engine->destinations[destinationLinkCapture], mixBytes);

    // Windows capture: stream A (channels 0 and 1) goes to the capture pin; no pin takes B or C.
    const auto* captureStreams = engine->destinations[destinationCaptureStreams];
    auto* streamA = engine->captureStream;
    for (ULONG frame = 0; frame < frames; ++frame)
    {
        streamA[stereoSample (frame, leftChannel)] = settings.closeLive ? 0 : captureStreams[mixSample (frame, leftChannel)];
        streamA[stereoSample (frame, rightChannel)] = settings.closeLive ? 0 : captureStreams[mixSample (frame, rightChannel)];
    }
    giveToCapturePin (engine, stereoBytes, settings.rec12Vol);

    // Headphones.
    const auto* headphones = engine->destinations[destinationHeadphones];
    auto* output = engine->headphoneOutput;
    for (ULONG frame = 0; frame < frames; ++frame)
    {
        const auto left = saturate ((LONG) headphones[mixSample (frame, leftChannel)] * (LONG) settings.playMainVol / percent);
        const auto right = saturate ((LONG) headphones[mixSample (frame, rightChannel)] * (LONG) settings.playMainVol / percent);
        output[stereoSample (frame, leftChannel)] = settings.lrReverse ? right : left;
        output[stereoSample (frame, rightChannel)] = settings.lrReverse ? left : right;
    }

    // The headphones get as many packets as the microphone sent, each twice as long (stereo).
    auto* playback = engine->headphones;
    if (auto* packet = playback != nullptr ? takeFreeOutputPacket (playback) : nullptr)
    {
        RtlCopyMemory (packet->data, output, stereoBytes);
        packet->packets = packetCount < maxPacketLengths ? packetCount : maxPacketLengths;
        for (ULONG i = 0; i < packet->packets; ++i)
            packet->lengths[i] = packetLengths[i] * stereoFrameBytes / microphoneFrameBytes;
        packet->total = count * stereoFrameBytes / microphoneFrameBytes;
        queueOutputPacket (playback, packet);
    }
    kickPlayback (playback);
}

} // namespace veldrv
