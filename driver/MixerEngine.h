// The mixer engine: one per device, created when the device is added. It owns what the mixer works
// on (its source and destination buffers, the routing matrix and the slots of the running stream
// pins) and meets the rest of the driver at a narrow seam: the capture streamer hands it each
// microphone block (mixPacket, Mixer.h), it reads the working switches and volumes and the audio
// link's flags once per packet, it exchanges blocks with the link's two FIFOs (the only queues that
// carry data from one packet to the next) and hands the headphone block to the playback streamer.
#pragma once

#include "StreamPin.h"
#include "Streaming.h"

#include <ks.h>
#include <vel/channel/CommandRecords.h>
#include <vel/channel/PassthroughRecords.h>

namespace veldrv
{

struct AudioLink;

// Samples are 16-bit; the mixer works on 6-channel frames, the Windows streams and the headphones
// are stereo, the microphone mono.
constexpr ULONG mixChannels = vel::channel::routeChannels;
constexpr ULONG stereoChannels = 2;
constexpr ULONG bytesPerSample = 2;
constexpr ULONG mixFrameBytes = mixChannels * bytesPerSample;
constexpr ULONG stereoFrameBytes = stereoChannels * bytesPerSample;
constexpr ULONG microphoneFrameBytes = bytesPerSample;

// The longest microphone block one packet may carry: its frames in 6 channels fill a mixing buffer.
constexpr ULONG maxMixFrames = mixingBufferBytes / mixFrameBytes;
constexpr ULONG maxMicrophoneBytes = maxMixFrames * microphoneFrameBytes;

// The routing matrix's three sources and three destinations (see vel::channel::routeIndex).
enum MixSource : ULONG
{
    sourceMusic,        // the Windows render stream in channels 0 and 1
    sourceLinkPlayback, // the block the application wrote to the audio link, silence if none
    sourceMicrophone,   // the microphone in channels 0 and 1
    mixSourceCount
};
enum MixDestination : ULONG
{
    destinationCaptureStreams, // Windows capture streams: channels 0-1 stream A (the capture pin), 2-3 B, 4-5 C
    destinationLinkCapture,    // the block handed to the audio link
    destinationHeadphones,     // channels 0 and 1 become the headphone output
    mixDestinationCount
};
static_assert (mixSourceCount == vel::channel::routeGroups && mixDestinationCount == vel::channel::routeGroups);

// One slot per stream pin the mixer serves. The bridge pins and any id the filter does not publish
// have none.
enum PinSlot : int
{
    renderPinSlot,
    capturePinSlot,
    pinSlotCount
};
int pinSlotFor (ULONG pinId); // -1 for ids without a slot

// Running pins one slot remembers: a second filter instance, or the old and the new filter across a
// rate change, may each have a pin of the same id running for a while. The slot serves the newest;
// when it stops, the one that ran before it takes over.
constexpr int runningPinsPerSlot = 4;

struct StreamPinSlot
{
    KSPIN_LOCK lock; // held by the mixer for the whole pin transfer
    PKSPIN serving;
    PKSPIN running[runningPinsPerSlot]; // oldest first
};

// The working settings as one packet sees them: each shared value is read once per packet.
struct MixerSnapshot
{
    bool linkActive; // a client is attached and started
    bool monitor;
    bool processMusic;
    bool closeMic;
    bool mic6dB;
    bool closeLive;
    bool lrReverse;
    ULONG recMainVol;
    ULONG playMainVol;
    ULONG play12Vol;
    ULONG rec12Vol;
};

struct MixerEngine
{
    // What the engine reads and feeds, owned by the device.
    const volatile ULONG* mixerValues; // the working switches and volumes by vel::channel::MixerSlot
    AudioLink* link;
    PlaybackStreamer* headphones; // set when the streamers are created at device start

    StreamPinSlot pinSlots[pinSlotCount];

    // Rebuilt for every packet; ROUTE_GET and ROUTE_SET reach it through the passthrough.
    LONG routingMatrix[vel::channel::routingMatrixEntries];

    // Work areas of one packet, 6-channel frames.
    SHORT sources[mixSourceCount][maxMixFrames * mixChannels];
    SHORT destinations[mixDestinationCount][maxMixFrames * mixChannels];
    // Stereo work areas: the render pin's frames, capture stream A for the capture pin, the headphones.
    SHORT renderStream[maxMixFrames * stereoChannels];
    SHORT captureStream[maxMixFrames * stereoChannels];
    SHORT headphoneOutput[maxMixFrames * stereoChannels];
};

// PASSIVE_LEVEL. nullptr when there is no memory.
MixerEngine* createMixerEngine (const volatile ULONG* mixerValues, AudioLink* link);
void destroyMixerEngine (MixerEngine* engine);

// Any IRQL up to DISPATCH_LEVEL: the settings and link flags for the next packet.
MixerSnapshot takeMixerSnapshot (const MixerEngine* engine);

// A stream pin entering KSSTATE_RUN (running = true) or leaving it; under the slot's lock.
void setPinRunning (MixerEngine* engine, PKSPIN pin, bool running);

} // namespace veldrv
