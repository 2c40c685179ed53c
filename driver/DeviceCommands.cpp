#include "DeviceCommands.h"
#include "AudioFilter.h"
#include "DeviceState.h"

#include <vel/channel/Channel.h>

namespace veldrv
{
using namespace vel::channel;

namespace
{
// Values the driver reports through GET_TABLE: its interface version and the limits a client may
// want to know without hard-coding them.
constexpr LONG tableValues[tableValueCount] = {
    0x0100,                       // private channel version
    44100, 48000, 96000,          // supported rates
    (LONG) linkChannels,          // channels per link frame
    (LONG) linkBitsPerSample,     // bits per sample
    (LONG) maxCaptureBlockBytes,  // largest capture block
    (LONG) maxPlaybackBlockBytes, // largest playback block
    (LONG) linkFifoCapacity,      // link FIFO capacity
    (LONG) maxUsbbufIndex,        // highest "usbbuf" index
    (LONG) maxVolumeLevel,        // highest volume level
};

// A volume or switch: the working value the mixer reads once per packet. Under the device mutex, so
// that a halt saves either the old value or the new one, never loses it; while the device is halted
// the value goes to the registry at once, since the next start reads its settings from there.
void setWorkingSetting (DeviceState* state, volatile ULONG& working, int setting, ULONG value)
{
    KsAcquireDevice (state->ksDevice);
    WriteULongNoFence (&working, value);
    if (! state->pnpStarted)
    {
        WriteULongNoFence (&state->settings.values[setting], value);
        writeSetting (setting, value);
    }
    KsReleaseDevice (state->ksDevice);
}

void setRate (DeviceState* state, ULONG rate)
{
    PAGED_CODE();
    if (! isSupportedRate (rate))
        return;

    // The check and the change are one step under the device mutex: two requests at once, or one
    // meeting a Plug and Play callback, must leave the headset, the published filter and the link at
    // the same rate.
    KsAcquireDevice (state->ksDevice);
    if (rate != state->currentRate)
    {
        state->currentRate = rate;
        writeSetting (settingRate, rate);
        WriteULongNoFence (&state->settings.values[settingRate], rate);
        setLinkRate (state->link, rate);

        if (! ReadBooleanNoFence (&state->usb->limitedMode))
        {
            stopStreaming (state);
            // A halted device gets its rate, and the filter for it, when it starts again; a
            // powered-down one gets its rate back at D0.
            if (state->pnpStarted)
            {
                if (canStream (state))
                {
                    sendSampleRate (state->usb, rate);
                    startStreaming (state);
                }
                replaceAudioFilter (state, rate);
            }
        }
    }
    KsReleaseDevice (state->ksDevice);
}

// Under the device mutex, so that it never meets another stop or start of the streamers halfway.
void releaseDevice (DeviceState* state)
{
    PAGED_CODE();
    KsAcquireDevice (state->ksDevice);
    WriteULongNoFence (&state->release, 1);
    stopStreaming (state);
    KsReleaseDevice (state->ksDevice);
}

// The buffer settings change under the device mutex like the rate: the link's depth limit is made
// from the rate and the "usbbuf" index together, and a start reloads all three.
void setAsioBuffer (DeviceState* state, ULONG frames)
{
    PAGED_CODE();
    if (! isSupportedAsioBuffer (frames))
        return;
    KsAcquireDevice (state->ksDevice);
    if (frames != ReadULongNoFence (&state->settings.values[settingAsiobuf]))
    {
        writeSetting (settingAsiobuf, frames);
        WriteULongNoFence (&state->settings.values[settingAsiobuf], frames);
        setLinkAsiobuf (state->link, frames);
    }
    KsReleaseDevice (state->ksDevice);
}

void setUsbBuffer (DeviceState* state, ULONG index)
{
    PAGED_CODE();
    if (! isUsbbufIndex (index))
        return;
    KsAcquireDevice (state->ksDevice);
    if (index != ReadULongNoFence (&state->usbbufIndex))
    {
        writeSetting (settingUsbbuf, index);
        setLinkUsbbufIndex (state->link, index);
        WriteULongNoFence (&state->usbbufIndex, index);
        WriteULongNoFence (&state->settings.values[settingUsbbuf], index);
    }
    KsReleaseDevice (state->ksDevice);
}

// A level is taken only where the next start would take it back from the registry: the playback
// volumes to 100 (above unity they only clip the music), the recording ones to 150. A level the
// stored settings refuse would sound until the next start and then be gone.
void setVolume (DeviceState* state, ULONG index, ULONG level)
{
    const int slot = mixerSlotOfVolume (index);
    if (level > maxVolumeLevel || slot < 0)
        return;
    const int setting = settingOfMixerSlot[(std::size_t) slot];
    if (! isAcceptedOnLoad (setting, level))
        return;
    setWorkingSetting (state, state->mixerValues[slot], setting, level);
}

void queryUsb (DeviceState* state, const DeviceCommand& command, UCHAR* reply)
{
    UCHAR received[64] {};
    if (KeGetCurrentIrql() < DISPATCH_LEVEL)
        queryDevice (state->usb, (USHORT) (command.arguments[0] & 0xFF), (UCHAR) command.arguments[1],
                     (USHORT) command.arguments[2], (USHORT) command.arguments[3], received);
    RtlCopyMemory (reply, received, 4);
}

void getStatus (DeviceState* state, UCHAR* reply)
{
    writeU32 (reply, status::idVendor, ReadUShortNoFence (&state->usb->idVendor));
    writeU32 (reply, status::idProduct, ReadUShortNoFence (&state->usb->idProduct));
    writeU32 (reply, status::reserved, 0);
    writeU32 (reply, status::rate, ReadULongNoFence (&state->settings.values[settingRate]));
    writeU32 (reply, status::usbbuf, ReadULongNoFence (&state->settings.values[settingUsbbuf]));
    writeU32 (reply, status::asiobuf, ReadULongNoFence (&state->settings.values[settingAsiobuf]));
    writeU32 (reply, status::release, ReadULongNoFence (&state->release));
    writeU32 (reply, status::link, linkStateOf (state->link));
}

void getMixer (DeviceState* state, UCHAR* reply)
{
    for (int slot = 0; slot < mixerSlotCount; ++slot)
        writeU32 (reply, mixerSlotOffset (slot), ReadULongNoFence (&state->mixerValues[slot]));
}
} // namespace

void handleDeviceCommand (DeviceState* state, const DeviceCommand& command, UCHAR* reply)
{
    if (command.opcode == CMD_SET)
    {
        if (const int slot = mixerSlotOfSwitch (command.subCode); slot >= 0)
        {
            setWorkingSetting (state, state->mixerValues[slot], settingOfMixerSlot[(std::size_t) slot],
                               command.arguments[0]);
            return;
        }

        switch (command.subCode)
        {
            case SET_RATE: setRate (state, command.arguments[0]); break;
            case SET_ASIOBUF: setAsioBuffer (state, command.arguments[0]); break;
            case SET_USBBUF: setUsbBuffer (state, command.arguments[0]); break;
            case SET_RELEASE:
                releaseDevice (state);
                break;
            case SET_DETACH: detachAudioLink (state->link); break;
            case SET_VOLUME: setVolume (state, command.arguments[0], command.arguments[1]); break;
            case SET_USB_QUERY: queryUsb (state, command, reply); break;
            default: break;
        }
        return;
    }

    if (command.opcode == CMD_GET)
    {
        switch (command.subCode)
        {
            case GET_STATUS: getStatus (state, reply); break;
            case GET_MIXER: getMixer (state, reply); break;
            case GET_TABLE:
                for (int i = 0; i < tableValueCount; ++i)
                    writeU32 (reply, (std::uint32_t) i * 4, (std::uint32_t) tableValues[i]);
                break;
            default: break;
        }
    }
}

} // namespace veldrv
