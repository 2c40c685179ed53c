// The stream pins of the audio filter (0 render, 2 capture): their dispatch, their context, and
// the slots through which the streaming engine finds a running pin.
#pragma once

#include <ksmedia.h>

namespace veldrv
{

struct DeviceState;

struct StreamPinContext
{
    PKSPIN pin;
    bool capture;
    volatile ULONGLONG position; // bytes moved through the pin
    bool registered;
    KSSTATE state;
};

extern const KSPIN_DISPATCH streamPinDispatch;
extern const KSAUTOMATION_TABLE streamPinAutomation;
extern const KSAUTOMATION_TABLE volumeNodeAutomation;

NTSTATUS intersectStreamFormat (PVOID context, PIRP irp, PKSP_PIN pin, PKSDATARANGE callerRange, PKSDATARANGE pinRange,
                                ULONG bufferSize, PVOID data, PULONG dataSize);

// Pin slots of the streaming engine: ids 0, 2, 4 and 6 have one each.
constexpr int pinSlotCount = 6;
int pinSlotFor (ULONG pinId); // -1 for ids without a slot

} // namespace veldrv
