// Kernel Streaming media types: formats, data ranges, properties, pins, topology and stream
// headers, with the well-known identifiers audio drivers use.
#pragma once

#include "ks.h"

// Each GUID becomes an inline constexpr variable, so the header alone defines it once for the
// whole program and every translation unit sees the same object at the same address.
#define VEL_DEFINE_GUID(name, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    inline constexpr GUID name = { l, w1, w2, { b1, b2, b3, b4, b5, b6, b7, b8 } }

VEL_DEFINE_GUID (KSNAME_Pin, 0x146F1A80, 0x4791, 0x11D0, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
VEL_DEFINE_GUID (KSDATAFORMAT_TYPE_AUDIO, 0x73647561, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
VEL_DEFINE_GUID (KSDATAFORMAT_SUBTYPE_PCM, 0x00000001, 0x0000, 0x0010, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71);
VEL_DEFINE_GUID (KSDATAFORMAT_SUBTYPE_ANALOG, 0x6DBA3190, 0x67BD, 0x11CF, 0xA0, 0xF7, 0x00, 0x20, 0xAF, 0xD1, 0x56, 0xE4);
VEL_DEFINE_GUID (KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, 0x05589F81, 0xC356, 0x11CE, 0xBF, 0x01, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
VEL_DEFINE_GUID (KSDATAFORMAT_SPECIFIER_DSOUND, 0x518590A2, 0xA184, 0x11D0, 0x85, 0x22, 0x00, 0xC0, 0x4F, 0xD9, 0xBA, 0xF3);
VEL_DEFINE_GUID (KSDATAFORMAT_SPECIFIER_NONE, 0x0F6417D6, 0xC318, 0x11D0, 0xA4, 0x3F, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
VEL_DEFINE_GUID (KSPROPSETID_Audio, 0x45FFAAA0, 0x6E1B, 0x11D0, 0xBC, 0xF2, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00);
VEL_DEFINE_GUID (KSPROPSETID_Pin, 0x8C134960, 0x51AD, 0x11CF, 0x87, 0x8A, 0x94, 0xF8, 0x01, 0xC1, 0x00, 0x00);
VEL_DEFINE_GUID (KSPROPSETID_Connection, 0x1D58C920, 0xAC9B, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
VEL_DEFINE_GUID (KSPROPTYPESETID_General, 0x97E99BA0, 0xBDEA, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);
VEL_DEFINE_GUID (KSNODETYPE_DAC, 0x507AE360, 0xC554, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
VEL_DEFINE_GUID (KSNODETYPE_ADC, 0x4D837FE0, 0xC555, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
VEL_DEFINE_GUID (KSNODETYPE_VOLUME, 0x3A5ACC00, 0xC557, 0x11D0, 0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1);
VEL_DEFINE_GUID (KSNODETYPE_HEADPHONES, 0xDFF21CE2, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
VEL_DEFINE_GUID (KSNODETYPE_LINE_CONNECTOR, 0xDFF21FE3, 0xF70F, 0x11D0, 0xB9, 0x17, 0x00, 0xA0, 0xC9, 0x22, 0x31, 0x96);
VEL_DEFINE_GUID (KSINTERFACESETID_Standard, 0x1A8766A0, 0x62CE, 0x11CF, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00);

//==============================================================================
// Formats
union KSDATAFORMAT
{
    // The fields add up to 4 × 4 + 3 × 16 = 64 bytes, which the static_assert holds. The LONGLONG
    // member gives the union 8-byte alignment, so formats and ranges laid end to end in a
    // KSMULTIPLE_ITEM list stay aligned.
    struct
    {
        // Bytes in the whole format, including what follows the header: a
        // KSDATAFORMAT_WAVEFORMATEXTENSIBLE gives 64 + 40 = 104.
        ULONG FormatSize;
        ULONG Flags;
        ULONG SampleSize;
        ULONG Reserved;
        // MajorFormat, SubFormat and Specifier are compared by value against the identifiers
        // above. For example, PCM audio described by a WAVEFORMATEX carries
        // KSDATAFORMAT_TYPE_AUDIO, KSDATAFORMAT_SUBTYPE_PCM and
        // KSDATAFORMAT_SPECIFIER_WAVEFORMATEX.
        GUID MajorFormat;
        GUID SubFormat;
        GUID Specifier;
    };
    LONGLONG Alignment;
};
using KSDATARANGE = KSDATAFORMAT;
using PKSDATAFORMAT = KSDATAFORMAT*;
using PKSDATARANGE = KSDATARANGE*;
static_assert (sizeof (KSDATAFORMAT) == 64);

// The 64-byte header plus five ULONGs is 84 bytes, which the header's 8-byte alignment rounds up
// to a sizeof of 88; DataRange.FormatSize holds 88 when set from sizeof. Each minimum and maximum
// pair bounds an inclusive range, such as 44100 to 192000 Hz.
struct KSDATARANGE_AUDIO
{
    KSDATARANGE DataRange;
    ULONG MaximumChannels;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
};
using PKSDATARANGE_AUDIO = KSDATARANGE_AUDIO*;

#pragma pack(push, 1)
// Packing to one byte keeps the seven fields at 2+2+4+4+2+2+2 = 18 bytes. Natural alignment would
// pad the struct to 20 and shift every field after it in WAVEFORMATEXTENSIBLE.
struct WAVEFORMATEX
{
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // nBlockAlign is bytes per frame, nChannels × wBitsPerSample / 8, and nAvgBytesPerSec is
    // nSamplesPerSec × nBlockAlign: 2 channels of 16 bits at 48000 Hz give 4 and 192000.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    // Bytes that follow this struct: 0 for plain PCM, and 40 − 18 = 22 for WAVEFORMATEXTENSIBLE.
    WORD cbSize;
};

struct WAVEFORMATEXTENSIBLE
{
    WAVEFORMATEX Format;
    union
    {
        // For extensible PCM, the meaningful bits inside each sample container, such as 24 within
        // a wBitsPerSample of 32.
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    // Which speakers the channels feed, in channel order by bit: KSAUDIO_SPEAKER_STEREO is 0x3, so
    // channel 0 is front left and channel 1 front right.
    DWORD dwChannelMask;
    // The actual format when wFormatTag is WAVE_FORMAT_EXTENSIBLE, such as
    // KSDATAFORMAT_SUBTYPE_PCM.
    GUID SubFormat;
};
#pragma pack(pop)
static_assert (sizeof (WAVEFORMATEXTENSIBLE) == 40);

struct KSDATAFORMAT_WAVEFORMATEXTENSIBLE
{
    KSDATAFORMAT DataFormat;
    WAVEFORMATEXTENSIBLE WaveFormatExt;
};

constexpr WORD WAVE_FORMAT_PCM = 1;
constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;
constexpr DWORD SPEAKER_FRONT_LEFT = 0x1;
constexpr DWORD SPEAKER_FRONT_RIGHT = 0x2;
constexpr DWORD SPEAKER_FRONT_CENTER = 0x4;
constexpr DWORD KSAUDIO_SPEAKER_MONO = SPEAKER_FRONT_CENTER;
constexpr DWORD KSAUDIO_SPEAKER_STEREO = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;

//==============================================================================
// Properties
struct KSIDENTIFIER
{
    GUID Set;
    ULONG Id;
    // Holds the KSPROPERTY_TYPE_* bits below: whether the request is a get, a set or a
    // basic-support query, and whether it is aimed at a node.
    ULONG Flags;
};
using KSPROPERTY = KSIDENTIFIER;
using PKSIDENTIFIER = KSIDENTIFIER*;
using PKSPROPERTY = KSPROPERTY*;

constexpr ULONG KSPROPERTY_TYPE_GET = 0x00000001;
constexpr ULONG KSPROPERTY_TYPE_SET = 0x00000002;
constexpr ULONG KSPROPERTY_TYPE_BASICSUPPORT = 0x00000200;
// Set when the request is addressed to a node; the request is then a KSNODEPROPERTY, and NodeId
// picks the node.
constexpr ULONG KSPROPERTY_TYPE_TOPOLOGY = 0x10000000;

// A pin property request: the 24-byte KSPROPERTY followed by PinId, 32 bytes in all. A handler
// reads PinId through it, so the item's MinProperty is at least sizeof (KSP_PIN), which turns
// shorter requests away.
struct KSP_PIN
{
    KSPROPERTY Property;
    ULONG PinId;
    ULONG Reserved;
};
using PKSP_PIN = KSP_PIN*;

struct KSNODEPROPERTY
{
    KSPROPERTY Property;
    ULONG NodeId;
    ULONG Reserved;
};

struct KSNODEPROPERTY_AUDIO_CHANNEL
{
    KSNODEPROPERTY NodeProperty;
    // Which channel of the node the request concerns; the struct comes to 24 + 8 + 8 = 40 bytes,
    // as the static_assert holds.
    LONG Channel;
    ULONG Reserved;
};
static_assert (sizeof (KSNODEPROPERTY_AUDIO_CHANNEL) == 40);

// Header of a variable list: Count items follow it, and Size counts the header too. Two
// KSDATARANGE_AUDIO entries give Size = 8 + 2 × 88 = 184.
struct KSMULTIPLE_ITEM
{
    ULONG Size;
    ULONG Count;
};
using PKSMULTIPLE_ITEM = KSMULTIPLE_ITEM*;

// Ids within KSPROPSETID_Pin. The values are fixed by the property set and are not consecutive.
enum
{
    KSPROPERTY_PIN_CINSTANCES = 0,
    KSPROPERTY_PIN_CTYPES = 1,
    KSPROPERTY_PIN_DATAFLOW = 2,
    KSPROPERTY_PIN_DATARANGES = 3,
    KSPROPERTY_PIN_DATAINTERSECTION = 4,
    KSPROPERTY_PIN_INTERFACES = 5,
    KSPROPERTY_PIN_MEDIUMS = 6,
    KSPROPERTY_PIN_COMMUNICATION = 7,
    KSPROPERTY_PIN_CATEGORY = 11,
};
enum
{
    KSPROPERTY_CONNECTION_STATE = 0,
};
// Ids within KSPROPSETID_Audio; the values are fixed by the set, whatever order they are listed
// in.
enum
{
    KSPROPERTY_AUDIO_POSITION = 5,
    KSPROPERTY_AUDIO_VOLUMELEVEL = 4,
};

struct KSAUDIO_POSITION
{
    // Byte offsets into the stream: PlayOffset is how far the device has played, and WriteOffset
    // how far the client has supplied data.
    ULONGLONG PlayOffset;
    ULONGLONG WriteOffset;
};

// Basic support answers.
constexpr ULONG KSPROPERTY_TYPE_ACCESS_GET_SET_SUPPORT = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
// The fixed head of a basic-support answer; DescriptionSize counts it and everything after it. One
// stepped LONG range takes 40 + 16 + 16 = 72 bytes, with MembersListCount 1.
struct KSPROPERTY_DESCRIPTION
{
    ULONG AccessFlags;
    ULONG DescriptionSize;
    // The value's type: KSPROPTYPESETID_General, with Id VT_I4 for a LONG.
    KSIDENTIFIER PropTypeSet;
    ULONG MembersListCount;
    ULONG Reserved;
};
struct KSPROPERTY_MEMBERSHEADER
{
    // KSPROPERTY_MEMBER_STEPPEDRANGES for KSPROPERTY_STEPPING_LONG members. MembersSize is the
    // size of one member, and MembersCount is how many follow.
    ULONG MembersFlags;
    ULONG MembersSize;
    ULONG MembersCount;
    // KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL here means the members come one per
    // channel, in channel order.
    ULONG Flags;
};
struct KSPROPERTY_BOUNDS_LONG
{
    LONG SignedMinimum;
    LONG SignedMaximum;
};
struct KSPROPERTY_STEPPING_LONG
{
    // For KSPROPERTY_AUDIO_VOLUMELEVEL, the bounds and the delta are in 1/65536 dB: −96 dB to 0 in
    // 0.5 dB steps is −6291456 to 0 with a delta of 32768.
    ULONG SteppingDelta;
    ULONG Reserved;
    KSPROPERTY_BOUNDS_LONG Bounds;
};
constexpr ULONG KSPROPERTY_MEMBER_STEPPEDRANGES = 0x00000003;
constexpr ULONG KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL = 0x00000002;
constexpr USHORT VT_I4 = 3;

using PFNKSHANDLER = NTSTATUS (*) (PIRP Irp, PKSIDENTIFIER Request, PVOID Data);

// One property of a set. MinProperty and MinData are the smallest request and value buffers the
// handler accepts, checked before it is called; a null Get or Set handler leaves that direction
// unsupported.
struct KSPROPERTY_ITEM
{
    ULONG PropertyId;
    PFNKSHANDLER GetPropertyHandler;
    ULONG MinProperty;
    ULONG MinData;
    PFNKSHANDLER SetPropertyHandler;
    const void* Values;
    ULONG RelationsCount;
    const KSPROPERTY* Relations;
    PFNKSHANDLER SupportHandler;
    ULONG SerializedSize;
};

struct KSPROPERTY_SET
{
    const GUID* Set;
    ULONG PropertiesCount;
    const KSPROPERTY_ITEM* PropertyItem;
    ULONG FastIoCount;
    const void* FastIoTable;
};

struct KSAUTOMATION_TABLE
{
    ULONG PropertySetsCount;
    // Size of each property item, normally sizeof (KSPROPERTY_ITEM), so the items can be stepped
    // through by this size.
    ULONG PropertyItemSize;
    const KSPROPERTY_SET* PropertySets;
    ULONG MethodSetsCount;
    ULONG MethodItemSize;
    const void* MethodSets;
    ULONG EventSetsCount;
    ULONG EventItemSize;
    const void* EventSets;
};

//==============================================================================
// Pins, nodes and topology
enum KSPIN_DATAFLOW
{
    KSPIN_DATAFLOW_IN = 1,
    KSPIN_DATAFLOW_OUT = 2
};

enum KSPIN_COMMUNICATION
{
    KSPIN_COMMUNICATION_NONE = 0,
    KSPIN_COMMUNICATION_SINK = 1,
    KSPIN_COMMUNICATION_SOURCE = 2,
    KSPIN_COMMUNICATION_BOTH = 3,
    KSPIN_COMMUNICATION_BRIDGE = 4
};

// Ordered so that a change of state passes through each state in between. Going from STOP to RUN,
// an AVStream pin sees STOP→ACQUIRE, ACQUIRE→PAUSE and PAUSE→RUN in SetDeviceState.
enum KSSTATE
{
    KSSTATE_STOP = 0,
    KSSTATE_ACQUIRE = 1,
    KSSTATE_PAUSE = 2,
    KSSTATE_RUN = 3
};

struct KSPIN_DESCRIPTOR
{
    ULONG InterfacesCount;
    const KSIDENTIFIER* Interfaces;
    ULONG MediumsCount;
    const KSIDENTIFIER* Mediums;
    ULONG DataRangesCount;
    // DataRangesCount pointers, each to a range whose FormatSize gives its real size, such as a
    // KSDATARANGE_AUDIO.
    const PKSDATARANGE* DataRanges;
    KSPIN_DATAFLOW DataFlow;
    KSPIN_COMMUNICATION Communication;
    // Category is a node type such as KSNODETYPE_HEADPHONES; Name, when set, selects the pin's
    // display name.
    const GUID* Category;
    const GUID* Name;
    ULONGLONG Reserved;
};

struct KSATTRIBUTE_LIST;
using PFNKSINTERSECTHANDLEREX = NTSTATUS (*) (PVOID Context, PIRP Irp, PKSP_PIN Pin, PKSDATARANGE DataRange,
                                              PKSDATARANGE MatchingDataRange, ULONG DataBufferSize, PVOID Data,
                                              PULONG DataSize);

struct KSPIN_DISPATCH
{
    NTSTATUS (*Create) (PKSPIN Pin, PIRP Irp);
    NTSTATUS (*Close) (PKSPIN Pin, PIRP Irp);
    NTSTATUS (*Process) (PKSPIN Pin);
    void (*Reset) (PKSPIN Pin);
    NTSTATUS (*SetDataFormat) (PKSPIN Pin, PKSDATAFORMAT OldFormat, PKSMULTIPLE_ITEM OldAttributeList,
                               const KSDATARANGE* DataRange, const KSATTRIBUTE_LIST* AttributeRange);
    NTSTATUS (*SetDeviceState) (PKSPIN Pin, KSSTATE ToState, KSSTATE FromState);
    NTSTATUS (*Connect) (PKSPIN Pin);
    void (*Disconnect) (PKSPIN Pin);
    const void* Clock;
    const void* Allocator;
};

struct KSPIN_DESCRIPTOR_EX
{
    const KSPIN_DISPATCH* Dispatch;
    const KSAUTOMATION_TABLE* AutomationTable;
    KSPIN_DESCRIPTOR PinDescriptor;
    ULONG Flags;
    // How many instances of the pin may exist at once, and how many must exist before the filter
    // can run.
    ULONG InstancesPossible;
    ULONG InstancesNecessary;
    const void* AllocatorFraming;
    // Chooses a concrete format from a client range and one of the pin's ranges. Given
    // DataBufferSize 0, it reports the size it needs through DataSize.
    PFNKSINTERSECTHANDLEREX IntersectHandler;
};

constexpr ULONG KSPIN_FLAG_DISPATCH_LEVEL_PROCESSING = 0x00000001;
constexpr ULONG KSPIN_FLAG_HYPERCRITICAL_PROCESSING = 0x00000004;
constexpr ULONG KSPIN_FLAG_ASYNCHRONOUS_PROCESSING = 0x00000008;
constexpr ULONG KSPIN_FLAG_DO_NOT_INITIATE_PROCESSING = 0x00000010;
// Combined with the other KSPIN_FLAG_* bits in Flags; this one keeps Process from being called
// unless the pin is in KSSTATE_RUN.
constexpr ULONG KSPIN_FLAG_PROCESS_IN_RUN_STATE_ONLY = 0x00010000;

struct KSNODE_DESCRIPTOR
{
    const KSAUTOMATION_TABLE* AutomationTable;
    const GUID* Type;
    const GUID* Name;
};

struct KSTOPOLOGY_CONNECTION
{
    // Node ids index NodeDescriptors, or are KSFILTER_NODE for the filter's own pins.
    ULONG FromNode;
    ULONG FromNodePin;
    ULONG ToNode;
    ULONG ToNodePin;
};

struct KSPIN_CONNECT
{
    // The head of a pin create request; a KSDATAFORMAT for the connection follows it in Kernel
    // Streaming.
    KSIDENTIFIER Interface;
    KSIDENTIFIER Medium;
    ULONG PinId;
    HANDLE PinToHandle;
    KSIDENTIFIER Priority;
};

struct KSPIN
{
    const KSPIN_DESCRIPTOR_EX* Descriptor;
    KSOBJECT_BAG Bag;
    PVOID Context;
    ULONG Id;
    KSPIN_COMMUNICATION Communication;
    BOOLEAN ConnectionIsExternal;
    KSIDENTIFIER ConnectionInterface;
    KSIDENTIFIER ConnectionMedium;
    KSIDENTIFIER ConnectionPriority;
    // The format the pin was created with; its FormatSize gives its real length.
    PKSDATAFORMAT ConnectionFormat;
    PKSMULTIPLE_ITEM AttributeList;
    ULONG StreamHeaderSize;
    KSPIN_DATAFLOW DataFlow;
    KSSTATE DeviceState;
    KSSTATE ResetState;
    KSSTATE ClientState;
};

//==============================================================================
// Streaming
struct KSTIME
{
    // A time in units of Numerator / Denominator × 100 ns; with 1 / 1, Time is already in 100 ns.
    LONGLONG Time;
    ULONG Numerator;
    ULONG Denominator;
};

struct KSSTREAM_HEADER
{
    ULONG Size;
    ULONG TypeSpecificFlags;
    KSTIME PresentationTime;
    LONGLONG Duration;
    // FrameExtent is the buffer's size and DataUsed the bytes holding data. A render frame arrives
    // with DataUsed filled in; a capture frame goes back with DataUsed set to what was written.
    ULONG FrameExtent;
    ULONG DataUsed;
    PVOID Data;
    ULONG OptionsFlags;
    ULONG Reserved;
};
using PKSSTREAM_HEADER = KSSTREAM_HEADER*;

struct KSSTREAM_POINTER_OFFSET
{
    // Data points at the next byte, Count is the frame's bytes in this direction, and Remaining is
    // what is left from Data: advancing 256 bytes into a 1024-byte frame leaves Remaining at 768.
    PUCHAR Data;
    ULONG Count;
    ULONG Remaining;
};
using PKSSTREAM_POINTER_OFFSET = KSSTREAM_POINTER_OFFSET*;

struct KSSTREAM_POINTER
{
    PVOID Context;
    PKSPIN Pin;
    PKSSTREAM_HEADER StreamHeader;
    // Points at OffsetIn or OffsetOut, whichever matches the pin's direction.
    PKSSTREAM_POINTER_OFFSET Offset;
    KSSTREAM_POINTER_OFFSET OffsetIn;
    KSSTREAM_POINTER_OFFSET OffsetOut;
};
using PKSSTREAM_POINTER = KSSTREAM_POINTER*;

enum KSSTREAM_POINTER_STATE
{
    KSSTREAM_POINTER_STATE_UNLOCKED = 0,
    KSSTREAM_POINTER_STATE_LOCKED = 1
};

// METHOD_NEITHER: Type3InputBuffer and UserBuffer are the caller's own pointers, so a driver
// probes them with ProbeForRead or ProbeForWrite and catches the raise around every access.
constexpr ULONG IOCTL_KS_PROPERTY = CTL_CODE (FILE_DEVICE_KS, 0x000, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr ULONG IOCTL_KS_WRITE_STREAM = CTL_CODE (FILE_DEVICE_KS, 0x004, METHOD_NEITHER, 0x0002);
constexpr ULONG IOCTL_KS_READ_STREAM = CTL_CODE (FILE_DEVICE_KS, 0x005, METHOD_NEITHER, 0x0001);

// The leading edge of the pin's queue, or nullptr when no frame is queued (or the edge is already
// locked by someone else).
PKSSTREAM_POINTER KsPinGetLeadingEdgeStreamPointer (PKSPIN Pin, KSSTREAM_POINTER_STATE State);
// Moves the pointer within its frame; a frame used up moves the pointer on to the next one, and
// with Eject the current frame is released at once even if bytes remain. STATUS_DEVICE_NOT_READY
// when it ran off the last queued frame.
NTSTATUS KsStreamPointerAdvanceOffsets (PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject);
void KsStreamPointerAdvanceOffsetsAndUnlock (PKSSTREAM_POINTER StreamPointer, ULONG InUsed, ULONG OutUsed, BOOLEAN Eject);
// Moves on to the next queued frame as a whole.
NTSTATUS KsStreamPointerAdvance (PKSSTREAM_POINTER StreamPointer);
// Eject TRUE releases the frame at once; FALSE leaves it queued for a later pointer.
void KsStreamPointerUnlock (PKSSTREAM_POINTER StreamPointer, BOOLEAN Eject);

PKSFILTER KsPinGetParentFilter (PKSPIN Pin);
PKSDEVICE KsPinGetDevice (PKSPIN Pin);
PKSPIN KsGetPinFromIrp (PIRP Irp);
PKSFILTERFACTORY KsFilterGetParentFilterFactory (PKSFILTER Filter);
