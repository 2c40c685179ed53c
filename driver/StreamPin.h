// The stream pins of the audio filter: their dispatch, their context, and what the mixer engine's
// pin slots are told when a pin starts and stops running.
#pragma once

#include <ksmedia.h>

namespace veldrv
{

struct DeviceState;

// The audio filter's pins by id: each stream pin is followed by the bridge pin that stands for its
// analog end. Only the two stream pins carry data.
enum AudioFilterPin : ULONG
{
    renderPinId,           // Windows playback in
    headphoneBridgePinId,  // to the headphones
    capturePinId,          // Windows capture out
    microphoneBridgePinId, // from the microphone
    audioFilterPinCount
};

struct StreamPinContext
{
    PKSPIN pin;
    bool capture;
    // Bytes moved through the pin: advanced by the mixer under the pin's slot lock, read by the
    // position property without it.
    volatile ULONGLONG position;
    bool registered;
    KSSTATE state;
};

extern const KSPIN_DISPATCH streamPinDispatch;
extern const KSAUTOMATION_TABLE streamPinAutomation;
extern const KSAUTOMATION_TABLE volumeNodeAutomation;

NTSTATUS intersectStreamFormat (PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE pinRange,
                                ULONG bufferSize, PVOID data, PULONG dataSize);

} // namespace veldrv
