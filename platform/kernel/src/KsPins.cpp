// Kernel Streaming pins: creation on a filter with a data format, state changes stepped one state
// at a time through the minidriver's dispatch, a frame queue with a leading-edge stream pointer, and
// the property requests (pin properties, node properties, data intersection) that reach a filter
// or a pin.
#include "KsPrivate.h"

#include <cstring>

namespace vel::kernel::ks
{
namespace
{
// Returns the descriptor at index id, stepping by PinDescriptorSize when the filter sets it so
// that larger per-pin entries are walked correctly, and by sizeof (KSPIN_DESCRIPTOR_EX) when it is
// zero. An id at or past PinDescriptorsCount gives nullptr, which every caller here turns into
// STATUS_INVALID_PARAMETER. Example: with a size of 0x60, id 2 lies 0xC0 bytes past
// PinDescriptors.
const KSPIN_DESCRIPTOR_EX* pinDescriptor (const KSFILTER_DESCRIPTOR* filter, ULONG id)
{
    if (id >= filter->PinDescriptorsCount)
        return nullptr;
    const auto size = filter->PinDescriptorSize != 0 ? filter->PinDescriptorSize : (ULONG) sizeof (KSPIN_DESCRIPTOR_EX);
    return reinterpret_cast<const KSPIN_DESCRIPTOR_EX*> (reinterpret_cast<const UCHAR*> (filter->PinDescriptors) + id * size);
}

// Same walk as pinDescriptor for node descriptors, with NodeDescriptorSize as the stride and
// sizeof (KSNODE_DESCRIPTOR) when it is zero; an out-of-range id gives nullptr.
const KSNODE_DESCRIPTOR* nodeDescriptor (const KSFILTER_DESCRIPTOR* filter, ULONG id)
{
    if (id >= filter->NodeDescriptorsCount)
        return nullptr;
    const auto size = filter->NodeDescriptorSize != 0 ? filter->NodeDescriptorSize : (ULONG) sizeof (KSNODE_DESCRIPTOR);
    return reinterpret_cast<const KSNODE_DESCRIPTOR*> (reinterpret_cast<const UCHAR*> (filter->NodeDescriptors) + id * size);
}

// Two GUIDs match when they are equal or when either one equals the wildcard, so a wildcard on the
// caller's side or on the pin's side accepts any value.
bool guidMatchesOrWildcard (const GUID& a, const GUID& b, const GUID& wildcard) { return a == b || a == wildcard || b == wildcard; }

// Only major format, subformat and specifier are compared; FormatSize and any format-specific
// fields after the KSDATARANGE header play no part in the match.
bool rangeMatches (const KSDATARANGE& a, const KSDATARANGE& b)
{
    static constexpr GUID anything = { 0x00000000, 0x0000, 0x0000, { 0, 0, 0, 0, 0, 0, 0, 0 } };
    return guidMatchesOrWildcard (a.MajorFormat, b.MajorFormat, anything) && guidMatchesOrWildcard (a.SubFormat, b.SubFormat, anything)
           && guidMatchesOrWildcard (a.Specifier, b.Specifier, anything);
}

// Stores the status and byte count, completes the IRP with no priority boost and returns the same
// status, so dispatch paths can complete and return in one statement; the IRP must not be touched
// afterwards.
NTSTATUS complete (PIRP irp, NTSTATUS status, ULONG_PTR information = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
    return status;
}

//==============================================================================
// Frames (any IRQL up to DISPATCH_LEVEL; the queue lock is held for a few lines)
void pointAt (KsPinImpl& pin)
{
    // Points the leading-edge stream pointer at the head frame; the caller holds queueLock and
    // count is above zero. Data starts past the bytes already consumed. Example: a frame of 960
    // bytes with 320 used gives Data = data + 320, Count 960, Remaining 640.
    auto& edge = pin.leadingEdge;
    auto& frame = pin.frames[pin.head];
    auto& offset = pin.pin.DataFlow == KSPIN_DATAFLOW_IN ? edge.OffsetIn : edge.OffsetOut;
    // Both offsets are cleared before one is refilled, so the direction the pin does not use never
    // carries values from an earlier frame.
    edge.OffsetIn = {};
    edge.OffsetOut = {};
    offset.Data = frame.data + frame.used;
    offset.Count = frame.size;
    offset.Remaining = frame.size - frame.used;
    edge.Offset = &offset;
    edge.StreamHeader = frame.header;
    edge.Pin = &pin.pin;
}

// Takes the head frame off the queue; its IRP is completed by the caller outside the lock.
PIRP releaseHead (KsPinImpl& pin)
{
    // Caller holds queueLock and count is above zero.
    auto& frame = pin.frames[pin.head];
    // An output pin reports how much it produced through the stream header's DataUsed before the
    // slot is cleared.
    if (pin.pin.DataFlow == KSPIN_DATAFLOW_OUT)
        frame.header->DataUsed = frame.used;
    auto* irp = frame.irp;
    frame = {};
    // The ring wraps: if maxQueuedFrames were 8, head 7 would become 0.
    pin.head = (pin.head + 1) % maxQueuedFrames;
    --pin.count;
    return irp;
}

// A null IRP is ignored, so callers can pass whatever releaseHead gave or nullptr when no frame
// finished. Success reports one KSSTREAM_HEADER as the byte count, failure reports zero. Callers
// invoke this after dropping queueLock.
void completeFrameIrp (PIRP irp, NTSTATUS status)
{
    if (irp == nullptr)
        return;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = NT_SUCCESS (status) ? sizeof (KSSTREAM_HEADER) : 0;
    IoCompleteRequest (irp, IO_NO_INCREMENT);
}

// Treats the KSPIN address as the KsPinImpl address, so the KSPIN handed to the minidriver must be
// the one embedded in a KsPinImpl at that address.
KsPinImpl* implOf (PKSSTREAM_POINTER pointer) { return reinterpret_cast<KsPinImpl*> (pointer->Pin); }

//==============================================================================
// State (PASSIVE_LEVEL, under the pin's control mutex)
NTSTATUS changeState (KsPinImpl& pin, KSSTATE target)
{
    // controlMutex is held for the whole walk, so a set-state request and closePin cannot
    // interleave their steps. Each pass moves one state toward the target by KSSTATE order.
    // Example: STOP to RUN calls SetDeviceState with (ACQUIRE, STOP), then (PAUSE, ACQUIRE), then
    // (RUN, PAUSE).
    std::lock_guard<std::mutex> lock (pin.controlMutex);
    const auto* dispatch = pin.pin.Descriptor->Dispatch;
    while (pin.pin.DeviceState != target)
    {
        const auto from = pin.pin.DeviceState;
        const auto to = (KSSTATE) (from < target ? from + 1 : from - 1);
        // A failing step returns at once and leaves the pin in the last state the minidriver
        // accepted; with no SetDeviceState handler every step succeeds.
        if (dispatch != nullptr && dispatch->SetDeviceState != nullptr)
            if (auto status = dispatch->SetDeviceState (&pin.pin, to, from); ! NT_SUCCESS (status))
                return status;
        // Device and client state move together, and only after the step was accepted.
        pin.pin.DeviceState = to;
        pin.pin.ClientState = to;
    }
    return STATUS_SUCCESS;
}

//==============================================================================
// Properties
const KSPROPERTY_ITEM* findItem (const KSAUTOMATION_TABLE* table, const KSPROPERTY& property)
{
    // A null table gives nullptr. Sets are matched by GUID, then items by Id; the first match
    // wins, so a repeated set or item later in the table is never reached.
    if (table == nullptr)
        return nullptr;
    for (ULONG s = 0; s < table->PropertySetsCount; ++s)
    {
        const auto& set = table->PropertySets[s];
        if (set.Set == nullptr || ! (*set.Set == property.Set))
            continue;
        // Items are stepped by PropertyItemSize when given, for the same reason descriptors are.
        const auto itemSize = table->PropertyItemSize != 0 ? table->PropertyItemSize : (ULONG) sizeof (KSPROPERTY_ITEM);
        for (ULONG i = 0; i < set.PropertiesCount; ++i)
        {
            const auto* item = reinterpret_cast<const KSPROPERTY_ITEM*> (reinterpret_cast<const UCHAR*> (set.PropertyItem) + i * itemSize);
            if (item->PropertyId == property.Id)
                return item;
        }
    }
    return nullptr;
}

// Runs one automation-table item and completes the IRP on every path. The topology flag is removed
// first so node requests decode the same as filter and pin requests.
NTSTATUS runItem (PIRP irp, const KSPROPERTY_ITEM* item, PKSPROPERTY request, ULONG inputLength, PVOID data, ULONG dataLength)
{
    const auto flags = request->Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
    // The request structure is shorter than the item declares it needs.
    if (inputLength < item->MinProperty)
        return complete (irp, STATUS_INVALID_PARAMETER);

    // Cleared so a handler that sets no byte count completes with zero, since the completions
    // below pass on whatever Information the handler left.
    irp->IoStatus.Information = 0;
    NTSTATUS status;
    // Without a support handler, basic support answers with a ULONG mask built from which handlers
    // exist. Example: an item with only a get handler answers KSPROPERTY_TYPE_BASICSUPPORT |
    // KSPROPERTY_TYPE_GET.
    if (flags & KSPROPERTY_TYPE_BASICSUPPORT)
    {
        if (item->SupportHandler != nullptr)
            status = item->SupportHandler (irp, request, data);
        else if (dataLength >= sizeof (ULONG))
        {
            ULONG access = KSPROPERTY_TYPE_BASICSUPPORT;
            if (item->GetPropertyHandler != nullptr)
                access |= KSPROPERTY_TYPE_GET;
            if (item->SetPropertyHandler != nullptr)
                access |= KSPROPERTY_TYPE_SET;
            std::memcpy (data, &access, sizeof (access));
            irp->IoStatus.Information = sizeof (access);
            status = STATUS_SUCCESS;
        }
        else
            status = STATUS_BUFFER_TOO_SMALL;
        return complete (irp, status, irp->IoStatus.Information);
    }

    // A set bit takes precedence over a get bit; a request with neither reaches no handler.
    const auto handler = (flags & KSPROPERTY_TYPE_SET) ? item->SetPropertyHandler
                         : (flags & KSPROPERTY_TYPE_GET) ? item->GetPropertyHandler
                                                         : nullptr;
    if (handler == nullptr)
        return complete (irp, STATUS_NOT_FOUND);
    // A zero-length buffer gets STATUS_BUFFER_OVERFLOW and a short one STATUS_BUFFER_TOO_SMALL,
    // both with MinData as the byte count, so a caller can learn the size it needs. Example:
    // MinData 8 and no buffer completes with overflow and 8.
    if (dataLength < item->MinData)
        return complete (irp, dataLength == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL, item->MinData);

    status = handler (irp, request, data);
    return complete (irp, status, irp->IoStatus.Information);
}

// Tries each caller range in order against each pin range in descriptor order. The first handler
// result other than STATUS_NO_MATCH completes the IRP with that status and size, so later pairs
// are never tried; exhausting the pairs completes with STATUS_NO_MATCH.
NTSTATUS dataIntersection (PIRP irp, KsFilterImpl& filter, PKSP_PIN request, ULONG inputLength, PVOID data, ULONG dataLength)
{
    // KSP_PIN, then a KSMULTIPLE_ITEM with the caller's ranges one after another.
    if (inputLength < sizeof (KSP_PIN) + sizeof (KSMULTIPLE_ITEM))
        return complete (irp, STATUS_INVALID_PARAMETER);
    const auto* descriptor = pinDescriptor (filter.filter.Descriptor, request->PinId);
    if (descriptor == nullptr)
        return complete (irp, STATUS_INVALID_PARAMETER);

    // The caller's KSMULTIPLE_ITEM begins right after the KSP_PIN.
    const auto* items = reinterpret_cast<const KSMULTIPLE_ITEM*> (request + 1);
    const auto available = inputLength - (ULONG) sizeof (KSP_PIN);
    // Size counts the header and all ranges, and must fit in the bytes that follow the KSP_PIN.
    if (items->Size < sizeof (KSMULTIPLE_ITEM) || items->Size > available)
        return complete (irp, STATUS_INVALID_PARAMETER);

    auto* cursor = reinterpret_cast<const UCHAR*> (items + 1);
    const auto* end = reinterpret_cast<const UCHAR*> (items) + items->Size;
    for (ULONG i = 0; i < items->Count; ++i)
    {
        // A truncated or malformed range ends the scan rather than failing it; the ranges not yet
        // matched count as no match.
        if (cursor + sizeof (KSDATARANGE) > end)
            break;
        auto* callerRange = const_cast<PKSDATARANGE> (reinterpret_cast<const KSDATARANGE*> (cursor));
        if (callerRange->FormatSize < sizeof (KSDATARANGE) || cursor + callerRange->FormatSize > end)
            break;

        for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount; ++r)
        {
            auto* pinRange = descriptor->PinDescriptor.DataRanges[r];
            // A pin with no IntersectHandler can never produce a match, even when the ranges
            // agree.
            if (! rangeMatches (*callerRange, *pinRange) || descriptor->IntersectHandler == nullptr)
                continue;
            ULONG size = 0;
            // With no output buffer the handler receives a null data pointer and reports the size
            // it needs through size.
            const auto status = descriptor->IntersectHandler (filter.filter.Context, irp, request, callerRange, pinRange, dataLength,
                                                              dataLength != 0 ? data : nullptr, &size);
            if (status != STATUS_NO_MATCH)
                return complete (irp, status, size);
        }
        // Ranges sit on 8-byte boundaries: a FormatSize of 0x40 advances 0x40, one of 0x44
        // advances 0x48.
        cursor += (callerRange->FormatSize + 7) & ~7u;
    }
    return complete (irp, STATUS_NO_MATCH);
}

NTSTATUS filterPinProperty (PIRP irp, KsFilterImpl& filter, PKSPROPERTY request, ULONG inputLength, PVOID data, ULONG dataLength)
{
    const auto* filterDescriptor = filter.filter.Descriptor;
    // The pin count needs no pin id, so it is answered before the KSP_PIN length and PinId checks
    // below.
    if (request->Id == KSPROPERTY_PIN_CTYPES)
    {
        if (dataLength < sizeof (ULONG))
            return complete (irp, STATUS_BUFFER_TOO_SMALL, sizeof (ULONG));
        std::memcpy (data, &filterDescriptor->PinDescriptorsCount, sizeof (ULONG));
        return complete (irp, STATUS_SUCCESS, sizeof (ULONG));
    }

    if (inputLength < sizeof (KSP_PIN))
        return complete (irp, STATUS_INVALID_PARAMETER);
    auto* pinRequest = reinterpret_cast<PKSP_PIN> (request);
    const auto* descriptor = pinDescriptor (filterDescriptor, pinRequest->PinId);
    if (descriptor == nullptr)
        return complete (irp, STATUS_INVALID_PARAMETER);

    // Answers one ULONG, reporting the needed size when the buffer is too short.
    auto answerUlong = [&] (ULONG value) {
        if (dataLength < sizeof (ULONG))
            return complete (irp, STATUS_BUFFER_TOO_SMALL, sizeof (ULONG));
        std::memcpy (data, &value, sizeof (value));
        return complete (irp, STATUS_SUCCESS, sizeof (value));
    };

    switch (request->Id)
    {
        case KSPROPERTY_PIN_DATAFLOW: return answerUlong ((ULONG) descriptor->PinDescriptor.DataFlow);
        case KSPROPERTY_PIN_COMMUNICATION: return answerUlong ((ULONG) descriptor->PinDescriptor.Communication);
        case KSPROPERTY_PIN_CINSTANCES:
        {
            // Read under pinsLock so the current count agrees with the reservations createPin and
            // closePin make under the same lock.
            std::lock_guard<std::mutex> lock (filter.pinsLock);
            // Answered as the possible count followed by the current count.
            const ULONG values[2] = { descriptor->InstancesPossible, filter.pinInstances[pinRequest->PinId] };
            if (dataLength < sizeof (values))
                return complete (irp, STATUS_BUFFER_TOO_SMALL, sizeof (values));
            std::memcpy (data, values, sizeof (values));
            return complete (irp, STATUS_SUCCESS, sizeof (values));
        }
        case KSPROPERTY_PIN_DATARANGES:
        {
            // Needed size is the header plus each range rounded up to 8 bytes. Example: ranges of
            // 0x40 and 0x44 bytes give 8 + 0x40 + 0x48 = 0x90.
            ULONG total = sizeof (KSMULTIPLE_ITEM);
            for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount; ++r)
                total += (descriptor->PinDescriptor.DataRanges[r]->FormatSize + 7) & ~7u;
            if (dataLength < total)
                return complete (irp, dataLength == 0 ? STATUS_BUFFER_OVERFLOW : STATUS_BUFFER_TOO_SMALL, total);
            auto* out = static_cast<UCHAR*> (data);
            const KSMULTIPLE_ITEM header { total, descriptor->PinDescriptor.DataRangesCount };
            std::memcpy (out, &header, sizeof (header));
            out += sizeof (header);
            for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount; ++r)
            {
                const auto* range = descriptor->PinDescriptor.DataRanges[r];
                // Padding bytes are zeroed before the copy so the alignment gap never carries
                // stale buffer content.
                std::memset (out, 0, (range->FormatSize + 7) & ~7u);
                std::memcpy (out, range, range->FormatSize);
                out += (range->FormatSize + 7) & ~7u;
            }
            return complete (irp, STATUS_SUCCESS, total);
        }
        case KSPROPERTY_PIN_DATAINTERSECTION:
            return dataIntersection (irp, filter, pinRequest, inputLength, data, dataLength);
        default:
            return complete (irp, STATUS_NOT_FOUND);
    }
}

// Routes a property IRP and completes it on every path: topology requests go to the node's table,
// requests on a pin file to the pin (connection state handled here), and requests on a filter file
// either to filterPinProperty for the pin set or to the filter's table.
NTSTATUS property (PIRP irp, KsFilterImpl& filter, KsPinImpl* pin)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    const auto inputLength = stack->Parameters.DeviceIoControl.InputBufferLength;
    // Without a user buffer the data length counts as zero, so size probes reach the too-small or
    // overflow answers instead of writing through a null pointer.
    const auto dataLength = irp->UserBuffer != nullptr ? stack->Parameters.DeviceIoControl.OutputBufferLength : 0;
    auto* request = static_cast<PKSPROPERTY> (stack->Parameters.DeviceIoControl.Type3InputBuffer);
    auto* data = irp->UserBuffer;
    if (request == nullptr || inputLength < sizeof (KSPROPERTY))
        return complete (irp, STATUS_INVALID_PARAMETER);

    if (request->Flags & KSPROPERTY_TYPE_TOPOLOGY)
    {
        if (inputLength < sizeof (KSNODEPROPERTY))
            return complete (irp, STATUS_INVALID_PARAMETER);
        const auto* node = nodeDescriptor (filter.filter.Descriptor, reinterpret_cast<KSNODEPROPERTY*> (request)->NodeId);
        if (node == nullptr)
            return complete (irp, STATUS_INVALID_PARAMETER);
        if (const auto* item = findItem (node->AutomationTable, *request))
            return runItem (irp, item, request, inputLength, data, dataLength);
        return complete (irp, STATUS_NOT_FOUND);
    }

    if (pin != nullptr)
    {
        // Connection state is served here rather than from the automation table, so every pin
        // answers it and every change goes through changeState.
        if (request->Set == KSPROPSETID_Connection && request->Id == KSPROPERTY_CONNECTION_STATE)
        {
            if (dataLength < sizeof (KSSTATE))
                return complete (irp, STATUS_BUFFER_TOO_SMALL, sizeof (KSSTATE));
            // Any request without the get bit is treated as a set.
            if (request->Flags & KSPROPERTY_TYPE_GET)
            {
                std::memcpy (data, &pin->pin.DeviceState, sizeof (KSSTATE));
                return complete (irp, STATUS_SUCCESS, sizeof (KSSTATE));
            }
            KSSTATE target;
            std::memcpy (&target, data, sizeof (target));
            // Targets outside STOP through RUN are refused before changeState walks toward them.
            if (target < KSSTATE_STOP || target > KSSTATE_RUN)
                return complete (irp, STATUS_INVALID_PARAMETER);
            return complete (irp, changeState (*pin, target));
        }
        if (const auto* item = findItem (pin->pin.Descriptor->AutomationTable, *request))
            return runItem (irp, item, request, inputLength, data, dataLength);
        return complete (irp, STATUS_NOT_FOUND);
    }

    if (request->Set == KSPROPSETID_Pin)
        return filterPinProperty (irp, filter, request, inputLength, data, dataLength);
    if (const auto* item = findItem (filter.filter.Descriptor->AutomationTable, *request))
        return runItem (irp, item, request, inputLength, data, dataLength);
    return complete (irp, STATUS_NOT_FOUND);
}

// Queues one stream IRP as a frame. Writes are accepted only on input pins and reads only on
// output pins. An input frame's size is the bytes supplied (DataUsed), an output frame's the room
// available (FrameExtent); a null data pointer makes an empty frame.
NTSTATUS queueFrame (PIRP irp, KsPinImpl& pin)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    // Frame data is addressed directly, which only the host's own audio engine may do here.
    if (irp->RequestorMode != KernelMode)
        return complete (irp, STATUS_ACCESS_DENIED);

    const bool writing = stack->Parameters.DeviceIoControl.IoControlCode == IOCTL_KS_WRITE_STREAM;
    if (writing != (pin.pin.DataFlow == KSPIN_DATAFLOW_IN))
        return complete (irp, STATUS_INVALID_DEVICE_REQUEST);

    auto* header = static_cast<PKSSTREAM_HEADER> (irp->UserBuffer);
    if (header == nullptr || stack->Parameters.DeviceIoControl.OutputBufferLength < sizeof (KSSTREAM_HEADER))
        return complete (irp, STATUS_INVALID_PARAMETER);

    KsFrame frame { irp, header, static_cast<PUCHAR> (header->Data), writing ? header->DataUsed : header->FrameExtent, 0 };
    if (frame.data == nullptr)
        frame.size = 0;
    // An output frame starts with nothing produced; releaseHead later writes the produced count
    // back.
    if (! writing)
        header->DataUsed = 0;

    // Marked pending before the frame becomes visible in the queue, since a stream-pointer call on
    // another thread may complete it as soon as the lock is dropped.
    IoMarkIrpPending (irp);
    KIRQL irql;
    KeAcquireSpinLock (&pin.queueLock, &irql);
    const bool room = pin.count < maxQueuedFrames;
    if (room)
    {
        // The tail slot is head + count around the ring.
        pin.frames[(pin.head + pin.count) % maxQueuedFrames] = frame;
        ++pin.count;
    }
    KeReleaseSpinLock (&pin.queueLock, irql);
    // A full queue completes the IRP at once; STATUS_PENDING is still returned because the IRP was
    // already marked pending.
    if (! room)
        completeFrameIrp (irp, STATUS_INSUFFICIENT_RESOURCES);
    return STATUS_PENDING;
}
} // namespace

//==============================================================================
NTSTATUS createPin (KsFilterImpl* filter, PFILE_OBJECT file, PIRP irp)
{
    // Opens a pin for the filter: validates the connection request, picks the first pin data range
    // the format matches, reserves an instance, builds the pin in the STOP state with its own copy
    // of the format, then calls the minidriver's SetDataFormat and Create. Any failure undoes the
    // reservation and frees the pin.
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    // The connection request travels beside the name: KSPIN_CONNECT followed by the data format.
    auto* connect = static_cast<const KSPIN_CONNECT*> (stack->Parameters.Others.Argument1);
    if (connect == nullptr)
        return STATUS_INVALID_PARAMETER;
    auto* format = reinterpret_cast<const KSDATAFORMAT*> (connect + 1);
    // Format sizes outside the range from sizeof (KSDATAFORMAT) to 4096 are refused before any
    // copy.
    if (format->FormatSize < sizeof (KSDATAFORMAT) || format->FormatSize > 4096)
        return STATUS_INVALID_PARAMETER;

    const auto* descriptor = pinDescriptor (filter->filter.Descriptor, connect->PinId);
    if (descriptor == nullptr)
        return STATUS_INVALID_PARAMETER;

    const KSDATARANGE* matching = nullptr;
    for (ULONG r = 0; r < descriptor->PinDescriptor.DataRangesCount && matching == nullptr; ++r)
        if (rangeMatches (*format, *descriptor->PinDescriptor.DataRanges[r]))
            matching = descriptor->PinDescriptor.DataRanges[r];
    if (matching == nullptr)
        return STATUS_NO_MATCH;

    {
        std::lock_guard<std::mutex> lock (filter->pinsLock);
        // The instance slot is reserved before the pin exists. Example: with InstancesPossible 1,
        // a second create fails with STATUS_DEVICE_NOT_READY until the first pin closes.
        if (filter->pinInstances[connect->PinId] >= descriptor->InstancesPossible)
            return STATUS_DEVICE_NOT_READY;
        ++filter->pinInstances[connect->PinId];
    }

    auto* pin = new KsPinImpl;
    pin->filter = filter;
    pin->pin.Descriptor = descriptor;
    pin->pin.Bag = &pin->bag;
    pin->pin.Id = connect->PinId;
    pin->pin.Communication = descriptor->PinDescriptor.Communication;
    pin->pin.DataFlow = descriptor->PinDescriptor.DataFlow;
    // All three states start at STOP, so the first set-state request walks up from STOP one step
    // at a time.
    pin->pin.DeviceState = pin->pin.ClientState = pin->pin.ResetState = KSSTATE_STOP;
    pin->pin.ConnectionInterface = connect->Interface;
    pin->pin.ConnectionMedium = connect->Medium;
    pin->pin.ConnectionPriority = connect->Priority;
    pin->pin.StreamHeaderSize = sizeof (KSSTREAM_HEADER);
    pin->pin.ConnectionFormat = static_cast<PKSDATAFORMAT> (ExAllocatePoolZero (NonPagedPool, format->FormatSize, 0x6E69704B));
    KeInitializeSpinLock (&pin->queueLock);

    NTSTATUS status = pin->pin.ConnectionFormat != nullptr ? STATUS_SUCCESS : STATUS_INSUFFICIENT_RESOURCES;
    if (NT_SUCCESS (status))
        std::memcpy (pin->pin.ConnectionFormat, format, format->FormatSize);

    const auto* dispatch = descriptor->Dispatch;
    if (NT_SUCCESS (status) && dispatch != nullptr && dispatch->SetDataFormat != nullptr)
        status = dispatch->SetDataFormat (&pin->pin, nullptr, nullptr, matching, nullptr);
    if (NT_SUCCESS (status) && dispatch != nullptr && dispatch->Create != nullptr)
        status = dispatch->Create (&pin->pin, irp);

    // Cleanup frees the bag and format, deletes the pin and only then gives the instance slot
    // back.
    if (! NT_SUCCESS (status))
    {
        pin->bag.freeAll();
        if (pin->pin.ConnectionFormat != nullptr)
            ExFreePool (pin->pin.ConnectionFormat);
        delete pin;
        std::lock_guard<std::mutex> lock (filter->pinsLock);
        --filter->pinInstances[connect->PinId];
        return status;
    }

    // The pin becomes reachable through the file object only after every step above succeeded.
    file->FsContext = pin;
    file->FsContext2 = (PVOID) pinFile;
    return STATUS_SUCCESS;
}

void closePin (KsPinImpl* pin, PIRP irp)
{
    // Closing first walks the pin down to STOP, so the minidriver is told of each step, then
    // returns any queued frames as cancelled.
    changeState (*pin, KSSTATE_STOP);

    // Frames still queued go back to their senders.
    for (;;)
    {
        KIRQL irql;
        // The lock is taken and dropped for each frame so every IRP is completed outside the
        // spinlock.
        KeAcquireSpinLock (&pin->queueLock, &irql);
        PIRP frameIrp = pin->count > 0 ? releaseHead (*pin) : nullptr;
        KeReleaseSpinLock (&pin->queueLock, irql);
        if (frameIrp == nullptr)
            break;
        completeFrameIrp (frameIrp, STATUS_CANCELLED);
    }

    // Close runs after the queue is empty and before the pin's memory is freed.
    const auto* dispatch = pin->pin.Descriptor->Dispatch;
    if (dispatch != nullptr && dispatch->Close != nullptr)
        dispatch->Close (&pin->pin, irp);
    pin->bag.freeAll();
    ExFreePool (pin->pin.ConnectionFormat);
    auto* filter = pin->filter;
    bool releaseParent = false;
    {
        std::lock_guard<std::mutex> lock (filter->pinsLock);
        --filter->pinInstances[pin->pin.Id];
        bool pinsOpen = false;
        // The filter counts as still open while any pin id has an instance.
        for (auto count : filter->pinInstances)
            pinsOpen = pinsOpen || count > 0;
        releaseParent = filter->closePending && ! pinsOpen;
    }
    delete pin;
    // A filter whose close was waiting on this pin is released only after the pin is deleted.
    if (releaseParent)
        releaseFilter (filter, irp);
}

// A file object is either a pin or a filter; a pin file uses its parent filter. Only property and
// stream requests are served, and stream requests need a pin.
NTSTATUS dispatchStreamingControl (PIRP irp)
{
    auto* stack = IoGetCurrentIrpStackLocation (irp);
    auto* pin = pinFromFile (stack->FileObject);
    auto* filter = pin != nullptr ? pin->filter : filterFromFile (stack->FileObject);
    if (filter == nullptr)
        return complete (irp, STATUS_INVALID_DEVICE_REQUEST);

    switch (stack->Parameters.DeviceIoControl.IoControlCode)
    {
        case IOCTL_KS_PROPERTY: return property (irp, *filter, pin);
        case IOCTL_KS_WRITE_STREAM:
        case IOCTL_KS_READ_STREAM:
            return pin != nullptr ? queueFrame (irp, *pin) : complete (irp, STATUS_INVALID_DEVICE_REQUEST);
        default: return complete (irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

} // namespace vel::kernel::ks

using namespace vel::kernel::ks;

//==============================================================================
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer (PKSPIN Pin, KSSTREAM_POINTER_STATE)
{
    // The requested state is not consulted. Returns nullptr when the queue is empty or the leading
    // edge is already held; otherwise points it at the head frame and marks it held until
    // KsStreamPointerUnlock.
    auto& pin = *reinterpret_cast<KsPinImpl*> (Pin);
    KIRQL irql;
    KeAcquireSpinLock (&pin.queueLock, &irql);
    PKSSTREAM_POINTER edge = nullptr;
    if (pin.count > 0 && ! pin.leadingEdgeLocked)
    {
        pointAt (pin);
        pin.leadingEdgeLocked = true;
        edge = &pin.leadingEdge;
    }
    KeReleaseSpinLock (&pin.queueLock, irql);
    return edge;
}

// Consumes bytes from the head frame in the pin's direction. A frame that is fully used, or
// ejected, is released and the edge moves to the next frame; an empty queue reports
// STATUS_DEVICE_NOT_READY. The held mark on the leading edge is left as it is.
NTSTATUS KsStreamPointerAdvanceOffsets (PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject)
{
    auto& pin = *implOf (StreamPointer);
    PIRP finished = nullptr;
    NTSTATUS status = STATUS_SUCCESS;

    KIRQL irql;
    KeAcquireSpinLock (&pin.queueLock, &irql);
    if (pin.count == 0)
        status = STATUS_DEVICE_NOT_READY;
    else
    {
        auto& frame = pin.frames[pin.head];
        const auto used = pin.pin.DataFlow == KSPIN_DATAFLOW_IN ? InUsed : OutUsed;
        // Use is clamped to the frame. Example: size 960 with 320 used; 700 more reaches 640
        // remaining and sets 960, releasing the frame, while 100 more gives 420.
        frame.used = used >= frame.size - frame.used ? frame.size : frame.used + used;
        if (frame.used == frame.size || Eject)
        {
            finished = releaseHead (pin);
            if (pin.count > 0)
                pointAt (pin);
            else
                status = STATUS_DEVICE_NOT_READY;
        }
        else
            pointAt (pin);
    }
    KeReleaseSpinLock (&pin.queueLock, irql);

    // Completed after the lock is dropped; a null IRP means no frame finished.
    completeFrameIrp (finished, STATUS_SUCCESS);
    return status;
}

// The advance status is not passed on. Unlocking without eject keeps the frame now under the edge
// from being released a second time.
void KsStreamPointerAdvanceOffsetsAndUnlock (PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject)
{
    KsStreamPointerAdvanceOffsets (StreamPointer, InUsed, OutUsed, Eject);
    KsStreamPointerUnlock (StreamPointer, FALSE);
}

// Releases the head frame however much of it was used; for an output pin DataUsed reports only the
// bytes consumed so far. The edge then points at the next frame, or STATUS_DEVICE_NOT_READY is
// returned when none is left.
NTSTATUS KsStreamPointerAdvance (PKSSTREAM_POINTER StreamPointer)
{
    auto& pin = *implOf (StreamPointer);
    PIRP finished = nullptr;
    NTSTATUS status = STATUS_SUCCESS;

    KIRQL irql;
    KeAcquireSpinLock (&pin.queueLock, &irql);
    if (pin.count > 0)
        finished = releaseHead (pin);
    if (pin.count > 0)
        pointAt (pin);
    else
        status = STATUS_DEVICE_NOT_READY;
    KeReleaseSpinLock (&pin.queueLock, irql);

    completeFrameIrp (finished, STATUS_SUCCESS);
    return status;
}

// Ejecting releases the head frame. The held mark is always cleared, so the next
// KsPinGetLeadingEdgeStreamPointer call can succeed whenever frames remain.
void KsStreamPointerUnlock (PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject)
{
    auto& pin = *implOf (StreamPointer);
    PIRP finished = nullptr;
    KIRQL irql;
    KeAcquireSpinLock (&pin.queueLock, &irql);
    if (Eject && pin.count > 0)
        finished = releaseHead (pin);
    pin.leadingEdgeLocked = false;
    KeReleaseSpinLock (&pin.queueLock, irql);
    completeFrameIrp (finished, STATUS_SUCCESS);
}

// Reached through the filter pointer each pin stores at creation.
PKSFILTER KsPinGetParentFilter (PKSPIN Pin) { return &reinterpret_cast<KsPinImpl*> (Pin)->filter->filter; }

// Reached through the pin's filter, that filter's factory and the factory's device.
PKSDEVICE KsPinGetDevice (PKSPIN Pin) { return &reinterpret_cast<KsPinImpl*> (Pin)->filter->factory->device->device; }

// Gives nullptr when the IRP's file object is not a pin file.
PKSPIN KsGetPinFromIrp (PIRP Irp)
{
    auto* pin = pinFromFile (IoGetCurrentIrpStackLocation (Irp)->FileObject);
    return pin != nullptr ? &pin->pin : nullptr;
}
