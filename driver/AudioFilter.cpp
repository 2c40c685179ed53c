/*
 * Builds the kernel-streaming filter descriptors for a render and capture device at 44.1, 48 and
 * 96 kHz, and publishes one of them as the device's filter factory. Each rate has its own
 * RateTables of PCM data ranges and pin descriptors: a render and a capture streaming pin, plus a
 * headphone and a line-connector bridge pin. All of them live in a function-local static FilterSet
 * that the descriptors point into. audioFilterDescriptor picks a descriptor by rate and, at 48
 * kHz, by whether the volume node is wired into the render path. replaceAudioFilter swaps the
 * published factory while it holds the device.
 */
#include "AudioFilter.h"
#include "ControlFilter.h"
#include "DeviceState.h"
#include "ScrambledText.h"
#include "StreamPin.h"

#include <iterator>
#include <ksmedia.h>

namespace veldrv
{
namespace
{
// The pins are processed at dispatch level and asynchronously, only in the run state, and arriving
// data does not trigger processing on its own.
constexpr ULONG streamPinFlags = KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING | KSPIN_FLAG_HYPERCRITICAL_PROCESSING
                                 | KSPIN_FLAG_ASYNCHRONOUS_PROCESSING | KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING
                                 | KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY;
// Fixing the combined value at compile time catches any change to the flag list.
static_assert (streamPinFlags == 0x1001D);

// Each range admits exactly one rate and only 16-bit PCM with up to two channels, so the published
// filter alone decides the stream rate.
constexpr KSDATARANGE_AUDIO streamRange (ULONG rate, const GUID& specifier)
{
    KSDATARANGE_AUDIO range {};
    range.DataRange.FormatSize = sizeof (KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = specifier;
    range.MaximumChannels = 2;
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = 16;
    range.MinimumSampleFrequency = rate;
    range.MaximumSampleFrequency = rate;
    return range;
}
static_assert (sizeof (KSDATARANGE_AUDIO) == 88);

// Bridge pins carry only an analog format with no rate, so all the rates share this one range.
constexpr KSDATARANGE analogRange = [] {
    KSDATARANGE range {};
    range.FormatSize = sizeof (KSDATARANGE);
    range.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.SubFormat = KSDATAFORMAT_SUBTYPE_ANALOG;
    range.Specifier = KSDATAFORMAT_SPECIFIER_NONE;
    return range;
}();

// Everything that differs between the rates: the stream ranges and the pins that point at them.
struct RateTables
{
    KSDATARANGE_AUDIO waveRange;
    KSDATARANGE_AUDIO dsoundRange;
    PKSDATARANGE streamRanges[2];
    PKSDATARANGE analogRanges[1];
    KSPIN_DESCRIPTOR_EX pins[audioFilterPinCount];
};

// streamRanges and the pins point at the table's own fields, so a RateTables must stay where it
// was filled and never be copied afterward.
void fillTables (RateTables& tables, ULONG rate)
{
    tables.waveRange = streamRange (rate, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
    tables.dsoundRange = streamRange (rate, KSDATAFORMAT_SPECIFIER_DSOUND);
    tables.streamRanges[0] = &tables.waveRange.DataRange;
    tables.streamRanges[1] = &tables.dsoundRange.DataRange;
    // The descriptor field is a non-const pointer, hence the cast; every rate points at this same
    // shared range.
    tables.analogRanges[0] = const_cast<PKSDATARANGE> (&analogRange);

    // Each stream pin offers both the WAVEFORMATEX and the DSOUND form of its range and allows one
    // instance at a time.
    auto streamPin = [&] (KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication) {
        KSPIN_DESCRIPTOR_EX pin {};
        pin.Dispatch = &streamPinDispatch;
        pin.AutomationTable = &streamPinAutomation;
        pin.PinDescriptor.DataRangesCount = std::size (tables.streamRanges);
        pin.PinDescriptor.DataRanges = tables.streamRanges;
        pin.PinDescriptor.DataFlow = flow;
        pin.PinDescriptor.Communication = communication;
        pin.PinDescriptor.Category = &KSCATEGORY_AUDIO;
        pin.Flags = streamPinFlags;
        pin.InstancesPossible = 1;
        pin.IntersectHandler = intersectStreamFormat;
        return pin;
    };
    // Bridge pins have no dispatch or automation; they only describe the physical connection at
    // the filter's edge.
    auto bridgePin = [&] (KSPIN_DATAFLOW flow, KSPIN_COMMUNICATION communication, const GUID* category) {
        KSPIN_DESCRIPTOR_EX pin {};
        pin.PinDescriptor.DataRangesCount = std::size (tables.analogRanges);
        pin.PinDescriptor.DataRanges = tables.analogRanges;
        pin.PinDescriptor.DataFlow = flow;
        pin.PinDescriptor.Communication = communication;
        pin.PinDescriptor.Category = category;
        return pin;
    };

    // Slots are indexed by the pin id constants, which the topology connections use as pin
    // numbers.
    tables.pins[renderPinId] = streamPin (KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_SINK);
    tables.pins[headphoneBridgePinId] = bridgePin (KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BRIDGE, &KSNODETYPE_HEADPHONES);
    tables.pins[capturePinId] = streamPin (KSPIN_DATAFLOW_OUT, KSPIN_COMMUNICATION_BOTH);
    tables.pins[microphoneBridgePinId] = bridgePin (KSPIN_DATAFLOW_IN, KSPIN_COMMUNICATION_NONE, &KSNODETYPE_LINE_CONNECTOR);
}

// Node ids are indices into nodes, and audioNodeCount is their number.
enum AudioNode : ULONG
{
    dacNode,
    adcNode,
    volumeNode,
    audioNodeCount
};
// A node's pins in a connection: data leaves by pin 0 and enters by pin 1.
constexpr ULONG nodeOutput = 0;
constexpr ULONG nodeInput = 1;

// Only the volume node has automation; the DAC and ADC nodes merely describe the topology.
const KSNODE_DESCRIPTOR nodes[audioNodeCount] = {
    { nullptr, &KSNODETYPE_DAC, nullptr },
    { nullptr, &KSNODETYPE_ADC, nullptr },
    { &volumeNodeAutomation, &KSNODETYPE_VOLUME, nullptr },
};

// The volume node sits between the render pin and the DAC in the full topology; in the short one
// it exists but is not connected.
const KSTOPOLOGY_CONNECTION fullTopology[] = {
    { KSFILTER_NODE, renderPinId, volumeNode, nodeInput },
    { volumeNode, nodeOutput, dacNode, nodeInput },
    { dacNode, nodeOutput, KSFILTER_NODE, headphoneBridgePinId },
    { KSFILTER_NODE, microphoneBridgePinId, adcNode, nodeInput },
    { adcNode, nodeOutput, KSFILTER_NODE, capturePinId },
};
// The volume node is still listed in nodes, but the render pin here feeds the DAC directly.
const KSTOPOLOGY_CONNECTION shortTopology[] = {
    { KSFILTER_NODE, renderPinId, dacNode, nodeInput },
    { dacNode, nodeOutput, KSFILTER_NODE, headphoneBridgePinId },
    { KSFILTER_NODE, microphoneBridgePinId, adcNode, nodeInput },
    { adcNode, nodeOutput, KSFILTER_NODE, capturePinId },
};

const GUID categories[] = { KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE };

// No per-filter state is created, so filter creation always succeeds.
NTSTATUS createFilter (PKSFILTER, PIRP) { return STATUS_SUCCESS; }
const KSFILTER_DISPATCH filterDispatch = { createFilter, nullptr, nullptr, nullptr };

struct FilterSet
{
    // The two 48 kHz descriptors share tables48 and differ only in topology.
    RateTables tables44, tables48, tables96;
    KSFILTER_DESCRIPTOR filter44, filter48Full, filter48Short, filter96;

    FilterSet()
    {
        fillTables (tables44, 44100);
        fillTables (tables48, 48000);
        fillTables (tables96, 96000);
        filter44 = describe (tables44, fullTopology);
        filter48Full = describe (tables48, fullTopology);
        filter48Short = describe (tables48, shortTopology);
        filter96 = describe (tables96, fullTopology);
    }

    // The connection count is deduced from the array, so the count and the pointer cannot
    // disagree.
    template <ULONG connectionCount>
    static KSFILTER_DESCRIPTOR describe (const RateTables& tables, const KSTOPOLOGY_CONNECTION (&connections)[connectionCount])
    {
        // Positional initialisation: the values must follow KSFILTER_DESCRIPTOR's field order.
        return { &filterDispatch, nullptr, KSFILTER_DESCRIPTOR_VERSION, 0, &KSNAME_Filter,
                 audioFilterPinCount, sizeof (KSPIN_DESCRIPTOR_EX), tables.pins, std::size (categories), categories,
                 audioNodeCount, sizeof (KSNODE_DESCRIPTOR), nodes, connectionCount, connections, nullptr };
    }
};

const FilterSet& filters()
{
    // Built on the first call and kept afterward, so the descriptor pointers handed out stay
    // valid.
    static const FilterSet set;
    return set;
}

constexpr auto reference44 = scramble<3> (L"VelTaroK1Wave44k");
constexpr auto reference48 = scramble<3> (L"VelTaroK1Wave48k");
constexpr auto reference96 = scramble<3> (L"VelTaroK1Wave96k");
constexpr auto name44 = scramble<3> (L"Vel Taro K1 (44.1 kHz)");
constexpr auto name48 = scramble<3> (L"Vel Taro K1 (48 kHz)");
constexpr auto name96 = scramble<3> (L"Vel Taro K1 (96 kHz)");
} // namespace

// Any rate other than the three returns nullptr, and no factory is made for it.
const KSFILTER_DESCRIPTOR* audioFilterDescriptor (ULONG rate, bool unknownModel)
{
    const auto& set = filters();
    switch (rate)
    {
        case 44100: return &set.filter44;
        // The full topology, with the volume node in the render path, goes to models not
        // recognised by name.
        case 48000: return unknownModel ? &set.filter48Full : &set.filter48Short;
        case 96000: return &set.filter96;
        default: return nullptr;
    }
}

PKSFILTERFACTORY createAudioFilterFactory (PKSDEVICE device, ULONG rate, bool unknownModel)
{
    PAGED_CODE();
    const auto* descriptor = audioFilterDescriptor (rate, unknownModel);
    if (descriptor == nullptr)
        return nullptr;

    // Both buffers start zeroed; reveal writes the per-rate strings into them.
    WCHAR reference[32] {};
    WCHAR name[32] {};
    if (rate == 44100)
    {
        reference44.reveal (reference);
        name44.reveal (name);
    }
    else if (rate == 48000)
    {
        reference48.reveal (reference);
        name48.reveal (name);
    }
    else
    {
        reference96.reveal (reference);
        name96.reveal (name);
    }
    return createPublishedFactory (device, descriptor, reference, name);
}

void replaceAudioFilter (DeviceState* state, ULONG rate)
{
    PAGED_CODE();
    // Holding the device across the delete and the create keeps other device operations from
    // running between them.
    KsAcquireDevice (state->ksDevice);
    if (state->audioFactory != nullptr)
    {
        KsDeleteFilterFactory (state->audioFactory);
        state->audioFactory = nullptr;
    }
    state->audioFactory = createAudioFilterFactory (state->ksDevice, rate, state->unknownModel);
    // A failed creation records rate 0, so audioFactoryRate describes only a filter that was
    // published.
    state->audioFactoryRate = state->audioFactory != nullptr ? rate : 0;
    KsReleaseDevice (state->ksDevice);
}

} // namespace veldrv
