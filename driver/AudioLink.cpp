#include "AudioLink.h"

namespace veldrv
{

void initializeAudioLink (AudioLink& link)
{
    KeInitializeSpinLock (&link.lock);
    link.attached = false;
    link.started = false;
    link.startPending = false;
    link.linkId = 0;
    link.event = nullptr;
    link.rate = 44100;
    link.asiobuf = 32;
    link.usbbufIndex = 4;
}

ULONG linkStateOf (const AudioLink& link)
{
    if (! link.attached)
        return 0;
    return link.started ? 2 : 1;
}

void detachAudioLink (AudioLink& link)
{
    PKEVENT released = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&link.lock, &irql);
    if (link.attached)
    {
        link.attached = false;
        link.started = false;
        link.linkId = 0;
        if (link.event != nullptr)
        {
            // Wakes a client waiting for data so that it finds the link gone.
            KeSetEvent (link.event, IO_SOUND_INCREMENT, FALSE);
            released = link.event;
            link.event = nullptr;
        }
    }
    KeReleaseSpinLock (&link.lock, irql);

    if (released != nullptr)
        ObDereferenceObject (released);
}

void setLinkRate (AudioLink& link, ULONG rate)
{
    if (link.rate == rate)
        return;
    link.rate = rate;
    detachAudioLink (link);
}

void setLinkAsiobuf (AudioLink& link, ULONG frames)
{
    if (link.asiobuf == frames)
        return;
    link.asiobuf = frames;
    detachAudioLink (link);
}

void setLinkUsbbufIndex (AudioLink& link, ULONG index) { link.usbbufIndex = index; }

ULONG playbackDepthLimit (ULONG rate, ULONG usbbufIndex)
{
    constexpr ULONG millisecondsByIndex[9] = { 0, 8, 10, 14, 18, 22, 26, 30, 34 };
    if (usbbufIndex < 1 || usbbufIndex > 8)
        return 0;
    return (ULONG) (((ULONGLONG) rate * 6 * millisecondsByIndex[usbbufIndex]) / 1000);
}

} // namespace veldrv
