/*
 * Implements the KS device dispatch for the headset. addDevice builds the zeroed DeviceState with
 * default settings, the audio link, mixer engine, USB context and passthrough, then hands it to
 * the device's object bag, whose free routine tears it down. startDevice configures the USB
 * device, reloads settings from the registry, pushes rate and buffer settings to the headset and
 * link, publishes filters, creates the streamers once and starts streaming. Stop, removal,
 * surprise removal and IRP_MJ_SHUTDOWN all end in haltDevice, which saves the working volumes and
 * switches before streaming stops; setPower starts or stops streaming by power state.
 */
#include "DeviceLifecycle.h"
#include "AudioFilter.h"
#include "ControlFilter.h"
#include "DeviceState.h"
#include "ModelNames.h"
#include "PoolTags.h"
#include "UsbPassthrough.h"

namespace veldrv
{
namespace
{
// The working switches and volumes start from the settings they stand for.
void takeMixerValues (DeviceState* state)
{
    // Each slot copies from the setting that settingOfMixerSlot names for it.
    for (int slot = 0; slot < vel::channel::mixerSlotCount; ++slot)
        WriteULongNoFence (&state->mixerValues[slot],
                           ReadULongNoFence (&state->settings.values[vel::channel::settingOfMixerSlot[slot]]));
}

//==============================================================================
// Add and removal (PASSIVE_LEVEL)
void freeDeviceState (PVOID context)
{
    PAGED_CODE();
    auto* state = static_cast<DeviceState*> (context);
    // Unregisters only when startDevice managed to register.
    if (state->shutdownRegistered)
        IoUnregisterShutdownNotification (state->ksDevice->FunctionalDeviceObject);
    // Streaming stops before the streamers, mixer, link and USB context it reads are destroyed.
    stopStreaming (state);
    destroyCaptureStreamer (state->capture);
    destroyPlaybackStreamer (state->playback);
    destroyMixerEngine (state->mixer);
    freeAudioLink (state->link);
    destroyUsbContext (state->usb);
    destroyPassthrough (state->passthrough);
    ExFreePoolWithTag (state, statePoolTag);
}

NTSTATUS addDevice (PKSDEVICE device)
{
    PAGED_CODE();
    // Zeroed, so the flags start false and the factory and streamer pointers null until
    // startDevice sets them.
    auto* state = allocateZeroed<DeviceState> (statePoolTag);
    if (state == nullptr)
        return STATUS_INSUFFICIENT_RESOURCES;

    resetToDefaults (state->settings);
    takeMixerValues (state);
    // These defaults hold only until startDevice reads the stored settings.
    state->currentRate = 44100;
    WriteULongNoFence (&state->usbbufIndex, 4);
    WriteULongNoFence (&state->release, 0);
    state->ksDevice = device;
    const bool linkReady = initializeAudioLink (state->link);
    // The mixer gets pointers into this state, so it lives exactly as long as the state does.
    state->mixer = createMixerEngine (state->mixerValues, &state->link);

    state->usb = createUsbContext (state);
    if (state->usb != nullptr)
    {
        // Set once for the device's life: a user's device query reads them without the device
        // mutex, also while a Plug and Play start runs.
        state->usb->functionalDeviceObject = device->FunctionalDeviceObject;
        state->usb->physicalDeviceObject = device->PhysicalDeviceObject;
    }
    // The passthrough needs the mixer's routing matrix, so it is created only when the mixer
    // exists.
    state->passthrough = state->mixer != nullptr ? createPassthrough (state->mixer->routingMatrix) : nullptr;
    // Any one part missing fails the add; freeDeviceState releases whatever was made.
    if (! linkReady || state->mixer == nullptr || state->usb == nullptr || state->passthrough == nullptr)
    {
        freeDeviceState (state);
        return STATUS_INSUFFICIENT_RESOURCES;
    }

    // Once this succeeds the bag owns the state and frees it with freeDeviceState; on failure the
    // bag never took it, so it is freed here.
    auto status = KsAddItemToObjectBag (device->Bag, state, freeDeviceState);
    if (! NT_SUCCESS (status))
    {
        freeDeviceState (state);
        return status;
    }
    device->Context = state;
    return STATUS_SUCCESS;
}

//==============================================================================
// Start (PASSIVE_LEVEL, under the device mutex)
NTSTATUS startDevice (PKSDEVICE device, PIRP, PVOID, PVOID)
{
    PAGED_CODE();
    auto* state = deviceStateOf (device);
    auto* usb = state->usb;
    // Cleared so that a failed configuration leaves no pipes from an earlier start.
    usb->inPipe = usb->outPipe = nullptr;

    // A device that fails here still gets its control filter, so the panel can see it and say so.
    const auto configured = configureDevice (usb);
    if (! NT_SUCCESS (configured))
        DbgPrint ("veldrv: configuring the headset failed (%08x)\n", (unsigned) configured);

    const auto idVendor = ReadUShortNoFence (&usb->idVendor);
    const auto idProduct = ReadUShortNoFence (&usb->idProduct);
    // Decided again on each start from the IDs configureDevice read.
    state->unknownModel = ! isKnownModel (idVendor, idProduct);
    writeDisplayName (device->PhysicalDeviceObject, idVendor, idProduct);

    loadSettings (state->settings);
    WriteULongNoFence (&usb->hwPlay12Vol, ReadULongNoFence (&state->settings.values[settingHwPlay12Vol]));
    takeMixerValues (state);
    state->currentRate = ReadULongNoFence (&state->settings.values[settingRate]);
    WriteULongNoFence (&state->usbbufIndex, ReadULongNoFence (&state->settings.values[settingUsbbuf]));

    // In limited mode neither the headset nor the link is told anything and no audio filter is
    // published, yet the control filter below is still created.
    if (! ReadBooleanNoFence (&usb->limitedMode))
    {
        sendSampleRate (usb, state->currentRate);
        setLinkRate (state->link, state->currentRate);
        setLinkAsiobuf (state->link, ReadULongNoFence (&state->settings.values[settingAsiobuf]));
        setLinkUsbbufIndex (state->link, ReadULongNoFence (&state->usbbufIndex));
        if (state->unknownModel)
            sendHardwareVolume (usb, ReadULongNoFence (&usb->hwPlay12Vol));
        // The rate may have changed in the registry while the device was stopped: the published
        // filter must offer the rate the headset runs at.
        if (state->audioFactory == nullptr || state->audioFactoryRate != state->currentRate)
            replaceAudioFilter (state, state->currentRate);
    }

    // A Plug and Play restart comes back through here: the control filter survives the stop.
    if (state->controlFactory == nullptr)
        state->controlFactory = createControlFilterFactory (device);

    // Streamers are made once and kept across restarts; the mixer is pointed at the playback
    // streamer on every start.
    if (state->capture == nullptr)
        state->capture = createCaptureStreamer (state, usb);
    if (state->playback == nullptr)
        state->playback = createPlaybackStreamer (state, usb);
    state->mixer->headphones = state->playback;
    // Together these make canStream true, which setRate and setPower check before starting
    // streamers.
    state->pnpStarted = true;
    state->poweredDown = false;
    startStreaming (state);

    setPassthroughPipes (state->passthrough, device->PhysicalDeviceObject, usb->spareInPipe, usb->spareOutPipe);

    // The flag records success, so the notification is registered only once and unregistered only
    // if registered.
    if (! state->shutdownRegistered)
        state->shutdownRegistered = NT_SUCCESS (IoRegisterShutdownNotification (device->FunctionalDeviceObject));

    return STATUS_SUCCESS;
}

//==============================================================================
// Stop, removal, power (PASSIVE_LEVEL, under the device mutex)
void stopDevice (PKSDEVICE device, PIRP) { haltDevice (deviceStateOf (device)); }

// A stop is never refused, so cancelling one has nothing to undo.
NTSTATUS queryStop (PKSDEVICE, PIRP) { return STATUS_SUCCESS; }
void cancelStop (PKSDEVICE, PIRP) {}

NTSTATUS queryCapabilities (PKSDEVICE, PIRP, PDEVICE_CAPABILITIES capabilities)
{
    capabilities->SurpriseRemovalOK = 1;
    return STATUS_SUCCESS;
}

void setPower (PKSDEVICE device, PIRP, DEVICE_POWER_STATE to, DEVICE_POWER_STATE)
{
    PAGED_CODE();
    auto* state = deviceStateOf (device);
    // In limited mode power changes neither start nor stop streaming.
    if (ReadBooleanNoFence (&state->usb->limitedMode))
        return;

    // The headset forgets its rate while powered down.
    state->poweredDown = to != PowerDeviceD0;
    if (canStream (state))
    {
        sendSampleRate (state->usb, state->currentRate);
        startStreaming (state);
    }
    else
    {
        stopStreaming (state);
    }
}
} // namespace

// Stop, Remove and SurpriseRemoval share stopDevice, so each one halts the device.
const KSDEVICE_DISPATCH deviceDispatch = {
    addDevice,         // Add
    startDevice,       // Start
    nullptr,           // PostStart
    queryStop,         // QueryStop
    cancelStop,        // CancelStop
    stopDevice,        // Stop
    nullptr,           // QueryRemove
    nullptr,           // CancelRemove
    stopDevice,        // Remove
    queryCapabilities, // QueryCapabilities
    stopDevice,        // SurpriseRemoval
    nullptr,           // QueryPower
    setPower,          // SetPower
    nullptr,           // QueryInterface
};

DeviceState* deviceStateOf (PKSDEVICE device) { return static_cast<DeviceState*> (device->Context); }

void haltDevice (DeviceState* state)
{
    PAGED_CODE();
    auto& values = state->settings.values;
    // Working values go back into the settings before saving, so the registry holds what was last
    // set.
    for (int slot = 0; slot < vel::channel::mixerSlotCount; ++slot)
        WriteULongNoFence (&values[vel::channel::settingOfMixerSlot[slot]],
                           ReadULongNoFence (&state->mixerValues[slot]));
    WriteULongNoFence (&values[settingHwPlay12Vol], ReadULongNoFence (&state->usb->hwPlay12Vol));
    saveSettings (state->settings);

    // release is never cleared; pnpStarted false keeps setRate and setPower from restarting
    // streamers until the next startDevice.
    WriteULongNoFence (&state->release, 1);
    state->pnpStarted = false;
    stopStreaming (state);
}

NTSTATUS dispatchShutdown (PDEVICE_OBJECT deviceObject, PIRP irp)
{
    PAGED_CODE();
    if (auto* device = KsGetDeviceForDeviceObject (deviceObject))
    {
        // The shutdown IRP comes outside the KS Plug and Play dispatch, so the device mutex is
        // taken here before halting.
        KsAcquireDevice (device);
        if (auto* state = deviceStateOf (device))
            haltDevice (state);
        KsReleaseDevice (device);
    }

    // Completed as success whether or not a device was found.
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    return STATUS_SUCCESS;
}

} // namespace veldrv
