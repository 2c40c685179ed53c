/*
 * Creates and frees the per-device engine, reads the shared switches and volumes into a per-packet
 * snapshot, maps stream pin ids to slots and keeps each slot's list of running pins. The snapshot
 * reads every value once through ReadULongNoFence, so one packet never sees a value change
 * partway. setPinRunning and the mixer's pin transfers share each slot's spin lock, so the pin a
 * slot serves cannot change during a transfer.
 */
#include "MixerEngine.h"
#include "AudioLink.h"
#include "PoolTags.h"

#include <ksmedia.h>

namespace veldrv
{
using namespace vel::channel;

MixerEngine* createMixerEngine (const volatile ULONG* mixerValues, AudioLink* link)
{
    PAGED_CODE();
    auto* engine = allocateZeroed<MixerEngine> (bufferPoolTag);
    if (engine == nullptr)
        return nullptr;
    // The engine only points at the device's values and link; it frees neither.
    engine->mixerValues = mixerValues;
    engine->link = link;
    for (auto& slot : engine->pinSlots)
        KeInitializeSpinLock (&slot.lock);
    return engine;
}

void destroyMixerEngine (MixerEngine* engine)
{
    PAGED_CODE();
    if (engine != nullptr)
        ExFreePoolWithTag (engine, bufferPoolTag);
}

MixerSnapshot takeMixerSnapshot (const MixerEngine* engine)
{
    const auto* values = engine->mixerValues;
    const auto value = [values] (MixerSlot slot) { return ReadULongNoFence (&values[slot]); };
    MixerSnapshot snapshot;
    snapshot.linkActive = linkIsRunning (*engine->link);
    snapshot.monitor = value (mixerSwitchMonitor) != 0;
    snapshot.processMusic = value (mixerSwitchProcessMusic) != 0;
    snapshot.closeMic = value (mixerSwitchCloseMic) != 0;
    snapshot.mic6dB = value (mixerSwitchMic6DB) != 0;
    snapshot.closeLive = value (mixerSwitchCloseLive) != 0;
    snapshot.lrReverse = value (mixerSwitchLrReverse) != 0;
    snapshot.recMainVol = value (mixerRecMainVol);
    snapshot.playMainVol = value (mixerPlayMainVol);
    snapshot.play12Vol = value (mixerPlay12Vol);
    snapshot.rec12Vol = value (mixerRec12Vol);
    return snapshot;
}

int pinSlotFor (ULONG pinId)
{
    switch (pinId)
    {
        case renderPinId:
            return renderPinSlot;
        case capturePinId:
            return capturePinSlot;
        default:
            return -1;
    }
}

// A pin leaving takes out only itself: the slot then serves the newest pin still running, never a
// stale one and never none while one runs.
void setPinRunning (MixerEngine* engine, PKSPIN pin, bool running)
{
    // Pins whose id has no slot are ignored.
    const int index = pinSlotFor (pin->Id);
    if (index < 0)
        return;
    auto& slot = engine->pinSlots[index];
    KIRQL irql;
    KeAcquireSpinLock (&slot.lock, &irql);
    int kept = 0;
    // Drops this pin and the empty entries while keeping oldest-first order: with [A, B, C, empty]
    // and B stopping, the list becomes [A, C, empty, empty] and C is served.
    for (int i = 0; i < runningPinsPerSlot; ++i)
        if (slot.running[i] != nullptr && slot.running[i] != pin)
            slot.running[kept++] = slot.running[i];
    for (int i = kept; i < runningPinsPerSlot; ++i)
        slot.running[i] = nullptr;
    if (running)
    {
        // When full, everything shifts down one: [A, B, C, D] with E starting becomes [B, C, D,
        // E].
        if (kept == runningPinsPerSlot) // the oldest is forgotten; it is no longer served anyway
        {
            for (int i = 1; i < runningPinsPerSlot; ++i)
                slot.running[i - 1] = slot.running[i];
            --kept;
        }
        slot.running[kept++] = pin;
    }
    slot.serving = kept > 0 ? slot.running[kept - 1] : nullptr;
    KeReleaseSpinLock (&slot.lock, irql);
}

} // namespace veldrv
