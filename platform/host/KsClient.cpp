/*
 * Builds Kernel Streaming requests as raw byte buffers, hands them to the machine as IoRequests
 * and blocks until each one answers. send is the single path for every request: it moves the input
 * and output buffers into a shared IoRequest, has the machine dispatch it as a kernel-mode device
 * control, and waits up to requestTimeout on a promise that the completion callback fulfils. The
 * property helpers lay out the KS structures exactly as the driver reads them, then copy typed
 * results back out of the answer's output bytes, reporting short answers as errors. statusText
 * turns the statuses these calls commonly yield into readable text.
 */
#include "KsClient.h"
#include "Machine.h"

#include <vel/KernelHost.h>

#include <cstring>
#include <future>

namespace vel::host::ksclient
{
namespace
{
// Copies the object representation of value byte for byte, so T must be trivially copyable and any
// padding goes along; a LONG, for example, yields a four-byte vector.
template <typename T> std::vector<std::uint8_t> bytesOf (const T& value)
{
    std::vector<std::uint8_t> bytes (sizeof (T));
    std::memcpy (bytes.data(), &value, sizeof (T));
    return bytes;
}

// Fills value from the start of the output only when at least sizeof (T) bytes came back, and
// leaves it untouched otherwise; the driver's reported information count is not consulted here.
template <typename T> bool read (const Answer& answer, T& value)
{
    if (answer.output.size() < sizeof (T))
        return false;
    std::memcpy (&value, answer.output.data(), sizeof (T));
    return true;
}

// The TOPOLOGY flag makes this a node property addressed by NodeId within the filter, and Channel
// selects the channel; callers pass GET, SET or BASICSUPPORT in flags.
KSNODEPROPERTY_AUDIO_CHANNEL volumeProperty (ULONG node, LONG channel, ULONG flags)
{
    KSNODEPROPERTY_AUDIO_CHANNEL property{};
    property.NodeProperty.Property.Set = KSPROPSETID_Audio;
    property.NodeProperty.Property.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
    property.NodeProperty.Property.Flags = flags | KSPROPERTY_TYPE_TOPOLOGY;
    property.NodeProperty.NodeId = node;
    property.Channel = channel;
    return property;
}
} // namespace

// The initial size of output is the buffer length the driver sees, and the same vector comes back
// as the answer's output. On timeout the answer carries STATUS_IO_TIMEOUT with no output; the
// request itself is not cancelled.
Answer send (Machine& machine, FileId file, ULONG controlCode, std::vector<std::uint8_t> input,
             std::vector<std::uint8_t> output)
{
    // The promise lives with the request, so a completion after the timeout touches nothing of ours.
    auto done = std::make_shared<std::promise<Answer>>();
    auto request = std::make_shared<IoRequest>();
    request->file = file;
    request->controlCode = controlCode;
    request->input = std::move (input);
    request->hostOutput = std::move (output);
    // The callback copies the finished request's output into the answer, along with the status and
    // the information count.
    request->onComplete = [done] (IoRequest& finished, NTSTATUS status, ULONG_PTR information) {
        done->set_value ({status, finished.hostOutput, information});
    };
    auto future = done->get_future();
    // The machine may complete the request inside this call, for example with
    // STATUS_INVALID_HANDLE for an unknown file, so the future can already be ready before the
    // wait.
    machine.kernelDeviceIoControl (request);
    if (future.wait_for (requestTimeout) != std::future_status::ready)
        return {STATUS_IO_TIMEOUT, {}, 0};
    return future.get();
}

std::optional<std::wstring> audioFilterInterface (const GUID& category)
{
    for (auto& record : kernel::deviceInterfaces())
        if (record.enabled && record.category == category && !record.referenceString.empty())
            return record.symbolicLink;
    return std::nullopt;
}

// Compares links exactly, case included, and only among enabled records.
bool interfaceEnabled (const std::wstring& link)
{
    for (auto& record : kernel::deviceInterfaces())
        if (record.enabled && record.symbolicLink == link)
            return true;
    return false;
}

NTSTATUS intersect (Machine& machine, FileId filter, ULONG pinId, KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format)
{
    // The three parts are sent back to back: the pin property, a one-item list header and the
    // single audio range.
    struct Request
    {
        KSP_PIN pin;
        KSMULTIPLE_ITEM items;
        KSDATARANGE_AUDIO range;
    } request{};
    // Proves there is no padding between the members, so bytesOf (request) has exactly the
    // contiguous layout the pin property expects.
    static_assert (sizeof (Request) == sizeof (KSP_PIN) + sizeof (KSMULTIPLE_ITEM) + sizeof (KSDATARANGE_AUDIO));

    request.pin.Property.Set = KSPROPSETID_Pin;
    request.pin.Property.Id = KSPROPERTY_PIN_DATAINTERSECTION;
    request.pin.Property.Flags = KSPROPERTY_TYPE_GET;
    request.pin.PinId = pinId;
    // Size counts the header plus its one range, and Count says one range follows.
    request.items.Size = sizeof (KSMULTIPLE_ITEM) + sizeof (KSDATARANGE_AUDIO);
    request.items.Count = 1;
    auto& range = request.range;
    range.DataRange.FormatSize = sizeof (KSDATARANGE_AUDIO);
    range.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
    range.DataRange.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    range.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
    // The offered range spans up to two channels, exactly 16 bits per sample and 8000 to 192000
    // Hz; the driver answers with one concrete format inside it.
    range.MaximumChannels = 2;
    range.MinimumBitsPerSample = 16;
    range.MaximumBitsPerSample = 16;
    range.MinimumSampleFrequency = 8000;
    range.MaximumSampleFrequency = 192000;

    auto answer =
        send (machine, filter, IOCTL_KS_PROPERTY, bytesOf (request), std::vector<std::uint8_t> (sizeof (format)));
    if (!NT_SUCCESS (answer.status))
        return answer.status;
    // A success that reports fewer bytes than the full extensible format is refused before read
    // runs, so format stays unchanged.
    if (answer.information < sizeof (format) || !read (answer, format))
        return STATUS_INVALID_BUFFER_SIZE;
    return STATUS_SUCCESS;
}

// The bytes are not sent here; Machine::createPin hands them to the driver as the create's
// Argument1.
std::vector<std::uint8_t> connection (ULONG pinId, const KSDATAFORMAT_WAVEFORMATEXTENSIBLE& format)
{
    KSPIN_CONNECT connect{};
    connect.Interface.Set = KSINTERFACESETID_Standard; // streaming, id 0
    connect.PinId = pinId;
    connect.Priority.Id = 0x40000000; // normal priority class
    connect.Priority.Flags = 0x40000000;

    // The total size is sizeof (KSPIN_CONNECT) plus sizeof (format), with the format starting
    // right after the connect structure.
    std::vector<std::uint8_t> bytes (sizeof (connect) + sizeof (format));
    std::memcpy (bytes.data(), &connect, sizeof (connect));
    std::memcpy (bytes.data() + sizeof (connect), &format, sizeof (format));
    return bytes;
}

NTSTATUS setState (Machine& machine, FileId pin, KSSTATE state)
{
    KSPROPERTY property{};
    property.Set = KSPROPSETID_Connection;
    property.Id = KSPROPERTY_CONNECTION_STATE;
    property.Flags = KSPROPERTY_TYPE_SET;
    // The new state travels in the output buffer, where KS property requests carry the value for
    // both get and set.
    return send (machine, pin, IOCTL_KS_PROPERTY, bytesOf (property), bytesOf (state)).status;
}

NTSTATUS position (Machine& machine, FileId pin, KSAUDIO_POSITION& position)
{
    KSPROPERTY property{};
    property.Set = KSPROPSETID_Audio;
    property.Id = KSPROPERTY_AUDIO_POSITION;
    property.Flags = KSPROPERTY_TYPE_GET;
    auto answer =
        send (machine, pin, IOCTL_KS_PROPERTY, bytesOf (property), std::vector<std::uint8_t> (sizeof (position)));
    // A driver failure is returned as is; a success whose output came back shorter than
    // KSAUDIO_POSITION becomes STATUS_INVALID_BUFFER_SIZE.
    if (NT_SUCCESS (answer.status) && !read (answer, position))
        return STATUS_INVALID_BUFFER_SIZE;
    return answer.status;
}

NTSTATUS setVolumeLevel (Machine& machine, FileId filter, ULONG node, LONG channel, LONG level)
{
    // The level travels in the output buffer, as for any KS property set.
    return send (machine, filter, IOCTL_KS_PROPERTY, bytesOf (volumeProperty (node, channel, KSPROPERTY_TYPE_SET)),
                 bytesOf (level))
        .status;
}

NTSTATUS getVolumeLevel (Machine& machine, FileId filter, ULONG node, LONG channel, LONG& level)
{
    auto answer =
        send (machine, filter, IOCTL_KS_PROPERTY, bytesOf (volumeProperty (node, channel, KSPROPERTY_TYPE_GET)),
              std::vector<std::uint8_t> (sizeof (LONG)));
    // As for position, only a successful answer that is too short is turned into
    // STATUS_INVALID_BUFFER_SIZE.
    if (NT_SUCCESS (answer.status) && !read (answer, level))
        return STATUS_INVALID_BUFFER_SIZE;
    return answer.status;
}

NTSTATUS volumeRange (Machine& machine, FileId filter, ULONG node, LONG& minimum, LONG& maximum)
{
    // The basic support answer is read as a description, then a members header, then one stepped
    // long range, back to back.
    struct Support
    {
        KSPROPERTY_DESCRIPTION description;
        KSPROPERTY_MEMBERSHEADER members;
        KSPROPERTY_STEPPING_LONG range;
    } support{};
    auto answer =
        send (machine, filter, IOCTL_KS_PROPERTY, bytesOf (volumeProperty (node, 0, KSPROPERTY_TYPE_BASICSUPPORT)),
              std::vector<std::uint8_t> (sizeof (support)));
    if (!NT_SUCCESS (answer.status))
        return answer.status;
    // A short answer or a members header listing no members counts as STATUS_NOT_SUPPORTED rather
    // than a buffer error.
    if (answer.information < sizeof (support) || !read (answer, support) || support.members.MembersCount == 0)
        return STATUS_NOT_SUPPORTED;
    // Only the first range's signed bounds are used; its stepping is ignored.
    minimum = support.range.Bounds.SignedMinimum;
    maximum = support.range.Bounds.SignedMaximum;
    return STATUS_SUCCESS;
}

std::string statusText (NTSTATUS status)
{
    switch (status)
    {
        case STATUS_NO_MATCH:
            return "no matching format";
        case STATUS_IO_TIMEOUT:
            return "no answer from the driver";
        case STATUS_OBJECT_NAME_NOT_FOUND:
            return "the endpoint is gone";
        case STATUS_NO_SUCH_DEVICE:
            return "no such device";
        case STATUS_DEVICE_NOT_READY:
            return "the pin is in use";
        default:
            break;
    }
    // Other statuses print as eight hex digits, for example "status C0000001"; the sixteen
    // characters this needs fit the buffer.
    char text[32];
    std::snprintf (text, sizeof (text), "status %08X", (unsigned) status);
    return text;
}

} // namespace vel::host::ksclient
