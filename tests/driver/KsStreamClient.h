// What the Windows audio engine does with the headset's audio filter, done from a test: open the
// filter through its published interface, ask it properties, create its stream pins with a format,
// step them through their states and queue frames on them. Requests go straight down the device
// stack as kernel-mode IRPs, the way the system audio engine's own requests arrive.
#pragma once

#include "DriverMachine.h"

#include <ksmedia.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace vel::drivertest
{

struct KsReply
{
    NTSTATUS status = STATUS_PENDING;
    ULONG_PTR information = 0;
    Bytes data; // the data buffer as the driver left it
};

// A property request: the identifier, optionally followed by more request bytes (a pin id, a node
// id and channel, the caller's ranges).
Bytes propertyRequest (const GUID& set, ULONG id, ULONG flags, const Bytes& tail = {});
Bytes pinRequest (const GUID& set, ULONG id, ULONG flags, ULONG pinId, const Bytes& tail = {});
Bytes nodeChannelRequest (ULONG id, ULONG flags, ULONG nodeId, LONG channel);

template <typename T> Bytes bytesOf (const T& value)
{
    Bytes bytes (sizeof (T));
    std::memcpy (bytes.data(), &value, sizeof (T));
    return bytes;
}

template <typename T> T valueAt (const Bytes& bytes, std::size_t offset = 0)
{
    T value{};
    if (bytes.size() >= offset + sizeof (T))
        std::memcpy (&value, bytes.data() + offset, sizeof (T));
    return value;
}

// A stereo 16-bit PCM stream range (or format) at one rate, as an audio engine offers it.
KSDATARANGE_AUDIO audioRange (ULONG maxChannels, ULONG minBits, ULONG maxBits, ULONG minRate, ULONG maxRate);

class KsPin;

class KsFilter
{
public:
    // The audio filter the headset publishes now; isOpen() is false (with a failure) when none is.
    KsFilter();
    ~KsFilter();
    KsFilter (const KsFilter&) = delete;
    KsFilter& operator= (const KsFilter&) = delete;

    bool isOpen() const { return open; }
    const std::wstring& referenceString() const { return reference; }
    const KSFILTER_DESCRIPTOR* descriptor();

    KsReply property (const Bytes& request, std::size_t dataLength, const Bytes& data = {});
    KsReply intersect (ULONG pinId, const KSDATARANGE_AUDIO& callerRange, std::size_t dataLength);

    // A stereo 16-bit pin at `rate`; nullptr (with the create status in status) when refused.
    std::unique_ptr<KsPin> createPin (ULONG pinId, ULONG rate, NTSTATUS* status = nullptr);

    PDEVICE_OBJECT target() const { return device; }
    FILE_OBJECT& fileObject() { return file; }

private:
    PDEVICE_OBJECT device = nullptr;
    std::wstring reference;
    std::wstring fileName;
    FILE_OBJECT file{};
    bool open = false;
};

// One queued frame and what became of it.
struct StreamFrame;

class KsPin
{
public:
    KsPin (KsFilter& filter, ULONG pinId);
    ~KsPin(); // stops the pin and closes it; frames still queued come back cancelled

    ULONG id() const { return pinId; }
    NTSTATUS create (const Bytes& connect);

    NTSTATUS setState (KSSTATE state);
    KSSTATE state();
    KsReply property (const Bytes& request, std::size_t dataLength, const Bytes& data = {});
    // Bytes moved through the pin so far, as its position property reports them.
    ULONGLONG position();

    // Render: a frame of interleaved stereo samples. Capture: an empty frame of `bytes`.
    NTSTATUS write (const std::vector<std::int16_t>& stereo);
    NTSTATUS read (std::size_t bytes);
    // Frames the driver has finished with, in queue order.
    std::size_t completedFrames() const;
    // The samples of every completed capture frame, in order (what each frame's DataUsed covers).
    std::vector<std::int16_t> capturedSamples() const;

    PKSPIN ksPin();

private:
    NTSTATUS queue (std::unique_ptr<StreamFrame> frame, ULONG controlCode);

    KsFilter& owner;
    ULONG pinId;
    FILE_OBJECT file{};
    bool created = false;
    std::deque<std::unique_ptr<StreamFrame>> frames;
};

} // namespace vel::drivertest
