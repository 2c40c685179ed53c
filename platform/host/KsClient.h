// The requests a Windows audio engine sends to a Kernel Streaming audio filter and its pins, each
// sent through the machine and waited for: property requests, data intersection, pin state, the
// volume node. Also where the headset's audio filter is published.
#pragma once

#include "IoTarget.h"

#include <ksmedia.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace vel::host
{
class Machine;

namespace ksclient
{
// A request that has not completed by then is abandoned (it keeps its own buffers) and reported
// as STATUS_IO_TIMEOUT.
constexpr std::chrono::seconds requestTimeout{5};

struct Answer
{
    NTSTATUS status = STATUS_PENDING;
    std::vector<std::uint8_t> output;
    ULONG_PTR information = 0;
};

Answer send (Machine& machine, FileId file, ULONG controlCode, std::vector<std::uint8_t> input,
             std::vector<std::uint8_t> output);

// The enabled interface of the headset's audio filter in a category (KSCATEGORY_RENDER or
// KSCATEGORY_CAPTURE), in the kernel's spelling; none while no such filter is published.
std::optional<std::wstring> audioFilterInterface (const GUID& category);
bool interfaceEnabled (const std::wstring& link);

// Asks the filter for the format of pin `pinId` that suits 16-bit stereo at any common rate.
NTSTATUS intersect (Machine& machine, FileId filter, ULONG pinId, KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format);
// KSPIN_CONNECT for pin `pinId`, followed by the format, as a pin create carries it.
std::vector<std::uint8_t> connection (ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format);
NTSTATUS setState (Machine& machine, FileId pin, KSSTATE state);
NTSTATUS position (Machine& machine, FileId pin, KSAUDIO_POSITION& position);

// KSPROPERTY_AUDIO_VOLUMELEVEL of a node, in 1/256 dB.
NTSTATUS setVolumeLevel (Machine& machine, FileId filter, ULONG node, LONG channel, LONG level);
NTSTATUS getVolumeLevel (Machine& machine, FileId filter, ULONG node, LONG channel, LONG& level);
// The node's stepped range from its basic support answer.
NTSTATUS volumeRange (Machine& machine, FileId filter, ULONG node, LONG& minimum, LONG& maximum);

std::string statusText (NTSTATUS status);
} // namespace ksclient
} // namespace vel::host
