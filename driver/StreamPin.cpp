/*
 * Implements the Kernel Streaming callbacks and properties for the render and capture pins.
 * Creating such a pin attaches a StreamPinContext owned by the pin's object bag. State changes
 * walk the pin through stop, acquire, pause and run, and call setSlot to record the pin's mixer
 * registration and pass it to the mixer engine. The position property reads the context's counter,
 * while the volume node reads and writes a level kept in the USB context. The format intersection
 * builds one WAVEFORMATEXTENSIBLE from the caller's range and the pin's range.
 */
#include "StreamPin.h"
#include "DeviceState.h"
#include "MixerEngine.h"
#include "PoolTags.h"

namespace veldrv
{
namespace
{
// intersectStreamFormat reports and writes this size. The assertion fixes it at 104 bytes, so a
// change in the structure's layout fails the build.
constexpr ULONG intersectionBytes = sizeof (KSDATAFORMAT_WAVEFORMATEXTENSIBLE);
static_assert (intersectionBytes == 104);

DeviceState* stateOfPin (PKSPIN pin) { return deviceStateOf (KsPinGetDevice (pin)); }

// Walks from the IRP to the filter, then to its parent factory and the device. It returns nullptr
// when the IRP has no filter, and the volume handlers treat that as having no device.
DeviceState* stateOfIrp (PIRP irp)
{
    auto* filter = KsGetFilterFromIrp (irp);
    return filter != nullptr ? deviceStateOf (KsFilterFactoryGetDevice (KsFilterGetParentFilterFactory (filter))) : nullptr;
}

// Puts the pin into its slot of the mixer engine, or takes it out.
void setSlot (PKSPIN pin, bool registered)
{
    // Records in the context whether the pin holds its mixer slot, then passes the same value to
    // the mixer engine for this pin.
    static_cast<StreamPinContext*> (pin->Context)->registered = registered;
    setPinRunning (stateOfPin (pin)->mixer, pin, registered);
}

// Object-bag free callback. It releases the context when KS tears the pin down, so a normal close
// needs no explicit free.
void freeContext (PVOID context) { ExFreePoolWithTag (context, bufferPoolTag); }

NTSTATUS createPin (PKSPIN pin, PIRP)
{
    PAGED_CODE();
    // Any other pin id succeeds without allocating a context.
    if (pin->Id != renderPinId && pin->Id != capturePinId)
        return STATUS_SUCCESS; // a bridge pin: no context, never runs

    auto* context = allocateZeroed<StreamPinContext> (bufferPoolTag);
    if (context == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;
    context->pin = pin;
    // A pin whose data flows out of the filter is treated as the capture pin.
    context->capture = pin->DataFlow == KSPIN_DATAFLOW_OUT;
    WriteULong64NoFence (&context->position, 0);
    context->registered = false;
    context->state = KSSTATE_STOP;

    // If the bag cannot take the context, it is freed here. On success the bag owns it, and
    // Context is set only after that point.
    if (auto status = KsAddItemToObjectBag (pin->Bag, context, freeContext); ! NT_SUCCESS (status))
    {
        freeContext (context);
        return status;
    }
    pin->Context = context;
    return STATUS_SUCCESS;
}

// No data is moved in this callback; every process call answers pending.
NTSTATUS processPin (PKSPIN) { return STATUS_PENDING; }

// Any format KS has already matched to a range is accepted with no further checks.
NTSTATUS setDataFormat (PKSPIN, PKSDATAFORMAT, PKSMULTIPLE_ITEM, const KSDATARANGE*, const KSATTRIBUTE_LIST*)
{
    return STATUS_SUCCESS;
}

NTSTATUS setDeviceState (PKSPIN pin, KSSTATE to, KSSTATE from)
{
    PAGED_CODE();
    auto* context = static_cast<StreamPinContext*> (pin->Context);
    if (context == nullptr)
        return STATUS_INVALID_DEVICE_REQUEST;

    if (from == to)
        return STATUS_SUCCESS;

    // Allowed moves are stop to acquire; acquire to stop, pause or run; pause to acquire or run;
    // and run to pause. Any other pair, such as stop to run or pause to stop, falls out of the
    // switch and fails with STATUS_INVALID_DEVICE_REQUEST.
    switch (from)
    {
        case KSSTATE_STOP:
            if (to != KSSTATE_ACQUIRE)
                break;
            context->state = KSSTATE_ACQUIRE;
            return STATUS_SUCCESS;
        case KSSTATE_ACQUIRE:
            if (to == KSSTATE_STOP)
            {
                setSlot (pin, false);
                context->state = KSSTATE_STOP;
                return STATUS_SUCCESS;
            }
            if (to == KSSTATE_PAUSE)
            {
                context->state = KSSTATE_PAUSE;
                return STATUS_SUCCESS;
            }
            // From acquire, stop and pause were handled above and acquire itself returned early,
            // so the remaining target is run and the pin takes its mixer slot.
            setSlot (pin, true);
            context->state = KSSTATE_RUN;
            return STATUS_SUCCESS;
        case KSSTATE_PAUSE:
            if (to == KSSTATE_ACQUIRE)
            {
                setSlot (pin, false);
                context->state = KSSTATE_ACQUIRE;
                return STATUS_SUCCESS;
            }
            if (to == KSSTATE_RUN)
            {
                setSlot (pin, true);
                context->state = KSSTATE_RUN;
                return STATUS_SUCCESS;
            }
            break;
        case KSSTATE_RUN:
            if (to != KSSTATE_PAUSE)
                break;
            // Leaving run is the step that takes a running pin back out of the mixer engine.
            setSlot (pin, false);
            context->state = KSSTATE_PAUSE;
            return STATUS_SUCCESS;
    }
    return STATUS_INVALID_DEVICE_REQUEST;
}

//==============================================================================
// Properties (PASSIVE_LEVEL)
NTSTATUS getPosition (PIRP irp, PKSIDENTIFIER, PVOID data)
{
    // Information is set to the full size before the length check. A buffer that is too small
    // therefore reports the needed byte count along with STATUS_BUFFER_TOO_SMALL.
    irp->IoStatus.Information = sizeof (KSAUDIO_POSITION);
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    if (stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof (KSAUDIO_POSITION))
        return STATUS_BUFFER_TOO_SMALL;

    auto* pin = KsGetPinFromIrp (irp);
    auto* context = pin != nullptr ? static_cast<StreamPinContext*> (pin->Context) : nullptr;
    KSAUDIO_POSITION position {};
    // Play and write offsets both report the same byte counter. A pin without a context reports
    // zero for both.
    if (context != nullptr)
        position.PlayOffset = position.WriteOffset = ReadULong64NoFence (&context->position);
    RtlCopyMemory (data, &position, sizeof (position));
    return STATUS_SUCCESS;
}

NTSTATUS setPosition (PIRP irp, PKSIDENTIFIER, PVOID)
{
    // A new position is accepted and discarded; nothing is stored.
    irp->IoStatus.Information = sizeof (KSAUDIO_POSITION);
    return STATUS_SUCCESS;
}

NTSTATUS getVolume (PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    irp->IoStatus.Information = sizeof (LONG);
    if (IoGetCurrentIrpStackLocation (irp)->Parameters.DeviceIoControl.OutputBufferLength < sizeof (LONG))
        return STATUS_BUFFER_TOO_SMALL;
    if (request->Id != KSPROPERTY_AUDIO_VOLUMELEVEL)
        return STATUS_INVALID_PARAMETER;
    auto* state = stateOfIrp (irp);
    // Returns the level last stored by setVolume, in the units of volumeSupport's range. With no
    // device state the answer is 0.
    const LONG value = state != nullptr ? (LONG) ReadULongNoFence (&state->usb->hwPlay12Vol) : 0;
    RtlCopyMemory (data, &value, sizeof (value));
    return STATUS_SUCCESS;
}

NTSTATUS setVolume (PIRP irp, PKSIDENTIFIER request, PVOID data)
{
    irp->IoStatus.Information = sizeof (LONG);
    // A short buffer or another property id is answered with success and changes nothing.
    // Otherwise the level is sent to the device first and then stored for getVolume.
    if (IoGetCurrentIrpStackLocation (irp)->Parameters.DeviceIoControl.OutputBufferLength >= sizeof (LONG)
        && request->Id == KSPROPERTY_AUDIO_VOLUMELEVEL)
    {
        if (auto* state = stateOfIrp (irp))
        {
            LONG value;
            RtlCopyMemory (&value, data, sizeof (value));
            sendHardwareVolume (state->usb, (ULONG) value);
            WriteULongNoFence (&state->usb->hwPlay12Vol, (ULONG) value);
        }
    }
    return STATUS_SUCCESS;
}

NTSTATUS volumeSupport (PIRP irp, PKSIDENTIFIER, PVOID data)
{
    const auto length = IoGetCurrentIrpStackLocation (irp)->Parameters.DeviceIoControl.OutputBufferLength;
    irp->IoStatus.Information = 0;
    if (length < sizeof (ULONG))
        return STATUS_INVALID_PARAMETER;

    struct Answer
    {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        KSPROPERTY_STEPPING_LONG range;
    };
    // The asserts fix the layout: a 40-byte description, then a members header and one stepped
    // range, 72 bytes in all. The size choice below relies on these numbers.
    static_assert (sizeof (KSPROPERTY_DESCRIPTION) == 40 && sizeof (Answer) == 72);

    Answer answer {};
    answer.description.AccessFlags = KSPROPERTY_TYPE_ACCESS_GET_SET_SUPPORT;
    answer.description.DescriptionSize = sizeof (Answer);
    answer.description.PropTypeSet.Set = KSPROPTYPESETID_General;
    answer.description.PropTypeSet.Id = VT_I4;
    answer.description.MembersListCount = 1;
    answer.members.MembersFlags = KSPROPERTY_MEMBER_STEPPEDRANGES;
    answer.members.MembersSize = sizeof (KSPROPERTY_STEPPING_LONG);
    answer.members.MembersCount = 1;
    answer.members.Flags = KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL;
    answer.range.SteppingDelta = 1;
    answer.range.Bounds.SignedMinimum = -11520; // −45 dB in the device's 1/256 dB
    answer.range.Bounds.SignedMaximum = 0;

    // The answer is cut to the largest whole part the buffer holds. A buffer of 72 or more gets
    // everything, 40 to 71 gets only the description, and 4 to 39 gets just its first ULONG, the
    // access flags. For example, a 48-byte buffer receives 40 bytes.
    const ULONG size = length >= sizeof (Answer) ? sizeof (Answer)
                       : length >= sizeof (KSPROPERTY_DESCRIPTION) ? sizeof (KSPROPERTY_DESCRIPTION)
                                                                   : sizeof (ULONG);
    RtlCopyMemory (data, &answer, size);
    irp->IoStatus.Information = size;
    return STATUS_SUCCESS;
}

// The position property takes a plain KSPROPERTY request. Get reads the pin's counter, and set is
// accepted but ignored.
const KSPROPERTY_ITEM positionItems[] = {
    { KSPROPERTY_AUDIO_POSITION, getPosition, sizeof (KSPROPERTY), sizeof (KSAUDIO_POSITION), setPosition, nullptr, 0, nullptr, nullptr, 0 },
};
const KSPROPERTY_SET positionSets[] = { { &KSPROPSETID_Audio, 1, positionItems, 0, nullptr } };

// The volume level item takes requests that name a channel. Basic-support queries are answered by
// volumeSupport with the stepped range.
const KSPROPERTY_ITEM volumeItems[] = {
    { KSPROPERTY_AUDIO_VOLUMELEVEL, getVolume, sizeof (KSNODEPROPERTY_AUDIO_CHANNEL), sizeof (LONG), setVolume, nullptr, 0,
      nullptr, volumeSupport, 0 },
};
const KSPROPERTY_SET volumeSets[] = { { &KSPROPSETID_Audio, 1, volumeItems, 0, nullptr } };
} // namespace

// Only create, process, set-data-format and set-device-state are supplied; every other slot is
// empty.
const KSPIN_DISPATCH streamPinDispatch = {
    createPin, nullptr, processPin, nullptr, setDataFormat, setDeviceState, nullptr, nullptr, nullptr, nullptr,
};

// The position set goes on the pins, and the volume set goes on a node.
const KSAUTOMATION_TABLE streamPinAutomation = { 1, sizeof (KSPROPERTY_ITEM), positionSets, 0, 0, nullptr, 0, 0, nullptr };
const KSAUTOMATION_TABLE volumeNodeAutomation = { 1, sizeof (KSPROPERTY_ITEM), volumeSets, 0, 0, nullptr, 0, 0, nullptr };

NTSTATUS intersectStreamFormat (PVOID, PIRP, PKSP_PIN, PKSDATARANGE callerRange, PKSDATARANGE pinRange, ULONG bufferSize,
                                PVOID data, PULONG dataSize)
{
    // A zero-sized buffer is a size query. The needed size is returned with
    // STATUS_BUFFER_OVERFLOW.
    if (bufferSize == 0)
    {
        *dataSize = intersectionBytes;
        return STATUS_BUFFER_OVERFLOW;
    }
    if (bufferSize < intersectionBytes)
        return STATUS_BUFFER_TOO_SMALL;
    // The caller's range must be a full audio range before its channel, rate and bit fields are
    // read.
    if (callerRange->FormatSize < sizeof (KSDATARANGE_AUDIO))
        return STATUS_NO_MATCH;

    const auto* caller = reinterpret_cast<const KSDATARANGE_AUDIO*> (callerRange);
    const auto* ours = reinterpret_cast<const KSDATARANGE_AUDIO*> (pinRange);
    auto* result = static_cast<KSDATAFORMAT_WAVEFORMATEXTENSIBLE*> (data);

    result->DataFormat = ours->DataRange;
    result->DataFormat.FormatSize = intersectionBytes;

    // Channels, rate and bits each take the smaller of the two maxima, and rate and bits first
    // require the two ranges to overlap. For example, a caller up to 96000 Hz against a pin of
    // 44100 to 48000 Hz overlaps, and the rate becomes 48000.
    const ULONG channels = caller->MaximumChannels < ours->MaximumChannels ? caller->MaximumChannels : ours->MaximumChannels;
    if (caller->MaximumSampleFrequency < ours->MinimumSampleFrequency || ours->MaximumSampleFrequency < caller->MinimumSampleFrequency)
        return STATUS_NO_MATCH;
    const ULONG rate = caller->MaximumSampleFrequency < ours->MaximumSampleFrequency ? caller->MaximumSampleFrequency
                                                                                     : ours->MaximumSampleFrequency;
    if (caller->MaximumBitsPerSample < ours->MinimumBitsPerSample || ours->MaximumBitsPerSample < caller->MinimumBitsPerSample)
        return STATUS_NO_MATCH;
    const ULONG bits = caller->MaximumBitsPerSample < ours->MaximumBitsPerSample ? caller->MaximumBitsPerSample
                                                                                 : ours->MaximumBitsPerSample;

    auto& wave = result->WaveFormatExt;
    wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    wave.Format.nChannels = (WORD) channels;
    wave.Format.nSamplesPerSec = rate;
    wave.Format.wBitsPerSample = (WORD) bits;
    wave.Samples.wValidBitsPerSample = (WORD) bits;
    // Block align is bytes per frame: 16 bits × 2 channels / 8 = 4. At 48000 Hz that gives 192000
    // bytes per second.
    wave.Format.nBlockAlign = (WORD) (bits * channels / 8);
    wave.Format.nAvgBytesPerSec = rate * wave.Format.nBlockAlign;
    // 22 is the count of extra bytes WAVEFORMATEXTENSIBLE adds after the WAVEFORMATEX header.
    wave.Format.cbSize = 22;
    wave.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    result->DataFormat.SampleSize = wave.Format.nBlockAlign;

    // Only mono or stereo is accepted. When this check fails, the fields above have already been
    // written into the caller's buffer.
    if (channels != 1 && channels != 2)
        return STATUS_NO_MATCH;
    wave.dwChannelMask = channels == 1 ? KSAUDIO_SPEAKER_MONO : KSAUDIO_SPEAKER_STEREO;

    *dataSize = intersectionBytes;
    return STATUS_SUCCESS;
}

} // namespace veldrv
