// The stream pins of the audio filter (0 render, 2 capture): their dispatch, their context, and
// what the mixer engine's pin slots are told when a pin starts and stops running.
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

} // namespace veldrv
