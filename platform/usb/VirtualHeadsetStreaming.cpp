// The headset's isochronous side: microphone packets from the source, headphone packets into the
// sink, the pace of both and the faults the microphone stream shows on demand.
#include "VirtualHeadset.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

namespace vel::usb
{
namespace
{
constexpr std::uint32_t halfIntervalRate = 96000;
constexpr std::chrono::microseconds fullSpeedFrame{1000};
constexpr std::chrono::microseconds halfFrame{500};

std::chrono::microseconds intervalForRate (std::uint32_t rate)
{
    return rate >= halfIntervalRate ? halfFrame : fullSpeedFrame;
}

std::uint64_t packetsPerSecond (std::uint32_t rate)
{
    return (std::uint64_t) (std::chrono::microseconds (std::chrono::seconds (1)) / intervalForRate (rate));
}
} // namespace

std::uint64_t VirtualHeadset::PacketPacer::frames (std::uint32_t sampleRate, std::uint64_t perSecond,
                                                   std::uint64_t packets)
{
    if (sampleRate != rate)
    {
        rate = sampleRate;
        remainder = 0;
    }
    const auto total = remainder + packets * sampleRate;
    remainder = total % perSecond;
    return total / perSecond;
}

std::chrono::microseconds VirtualHeadset::packetInterval (std::uint8_t endpointAddress) const
{
    return intervalForRate (samplingFrequency (endpointAddress));
}

void VirtualHeadset::takeNextMicrophones (BusTime end, BusTime interval,
                                          std::vector<std::shared_ptr<MicrophoneSource>>& retired)
{
    // A packet that ends after the source was set is the first that can carry it.
    while (!nextMicrophones.empty() && nextMicrophones.front().from < end)
    {
        retired.push_back (std::exchange (microphone, std::move (nextMicrophones.front().source)));
        nextMicrophones.pop_front();
        if (end == untimed)
            microphoneHeardFrom.reset();
        else
            microphoneHeardFrom = end - interval;
    }
}

std::optional<std::size_t>
VirtualHeadset::produceMicrophonePacket (std::span<std::uint8_t, maxMicrophonePacketBytes> packet, bool shortPacket,
                                         BusTime end)
{
    std::uint32_t rate = 0;
    {
        std::lock_guard guard (lock);
        if (!plugged || !isActive (HeadsetLayout::captureEndpoint) || !hasEndpoint (HeadsetLayout::captureEndpoint))
            return std::nullopt;
        rate = captureRate;
    }

    std::vector<std::shared_ptr<MicrophoneSource>> retired; // freed after the lock
    std::array<std::int16_t, maxMicrophonePacketBytes / 2> samples;
    std::lock_guard guard (streamLock);
    takeNextMicrophones (end, intervalForRate (rate), retired);
    auto frames = (std::size_t) microphonePacer.frames (rate, packetsPerSecond (rate));
    frames = std::min (frames, samples.size());
    if (shortPacket)
        frames /= 2;
    microphone->render (std::span (samples).first (frames), rate);
    for (std::size_t i = 0; i < frames; ++i)
    {
        packet[2 * i] = (std::uint8_t) ((std::uint16_t) samples[i] & 0xFF);
        packet[2 * i + 1] = (std::uint8_t) ((std::uint16_t) samples[i] >> 8);
    }
    return 2 * frames;
}

void VirtualHeadset::skipMicrophonePackets (std::uint64_t count)
{
    skipMicrophonePackets (count, untimed, BusTime::zero());
}

void VirtualHeadset::skipMicrophonePackets (std::uint64_t count, BusTime firstEnd, BusTime interval)
{
    std::uint32_t rate = 0;
    {
        std::lock_guard guard (lock);
        if (!plugged || !isActive (HeadsetLayout::captureEndpoint) || !hasEndpoint (HeadsetLayout::captureEndpoint))
            return;
        rate = captureRate;
    }
    std::vector<std::shared_ptr<MicrophoneSource>> retired;
    std::lock_guard guard (streamLock);
    // Each source loses only the packets sent while it was the one heard.
    for (std::uint64_t done = 0; done < count;)
    {
        const auto end = firstEnd == untimed ? untimed : firstEnd + interval * (std::int64_t) done;
        takeNextMicrophones (end, interval, retired);
        auto packets = count - done;
        if (end != untimed && interval > BusTime::zero() && !nextMicrophones.empty())
        {
            // Packets that end no later than the next source's moment: at least the one at `end`.
            const auto until = (std::uint64_t) ((nextMicrophones.front().from - end) / interval) + 1;
            packets = std::min (packets, until);
        }
        microphone->skip ((std::size_t) microphonePacer.frames (rate, packetsPerSecond (rate), packets), rate);
        done += packets;
    }
}

bool VirtualHeadset::consumeHeadphonePacket (std::span<const std::uint8_t> bytes)
{
    std::uint32_t rate = 0;
    {
        std::lock_guard guard (lock);
        if (!plugged || !isActive (HeadsetLayout::playbackEndpoint) || !hasEndpoint (HeadsetLayout::playbackEndpoint))
            return false;
        rate = playbackRate;
    }

    std::array<std::int16_t, 256> block{};
    std::lock_guard guard (streamLock);
    const auto nominal = headphonePacer.frames (rate, packetsPerSecond (rate));
    if (bytes.empty())
    {
        // The device's buffer ran dry for one packet: the headphones play silence meanwhile.
        for (auto left = nominal; left > 0;)
        {
            const auto n = std::min<std::uint64_t> (left, block.size() / 2);
            headphones.play (std::span (block).first (2 * n), rate);
            left -= n;
        }
        return true;
    }

    // A trailing partial frame cannot be played and is dropped, as the codec would.
    const auto samples = bytes.size() / 4 * 2;
    for (std::size_t done = 0; done < samples;)
    {
        const auto n = std::min (samples - done, block.size());
        for (std::size_t i = 0; i < n; ++i)
            block[i] = (std::int16_t) (bytes[2 * (done + i)] | bytes[2 * (done + i) + 1] << 8);
        headphones.play (std::span (block).first (n), rate);
        done += n;
    }
    return true;
}

void VirtualHeadset::setBusClock (std::function<BusTime()> clock)
{
    std::lock_guard guard (streamLock);
    busClock = std::move (clock);
}

void VirtualHeadset::setMicrophoneSource (std::shared_ptr<MicrophoneSource> source)
{
    if (source == nullptr)
        source = MicrophoneSource::silence();
    // The old source is released outside the lock: a large file's samples take a while to free.
    std::lock_guard guard (streamLock);
    if (busClock)
    {
        // The bus may still owe packets that were spoken before this moment; they keep the old source.
        // It never owes more than one transfer: a source set long ago and still not heard means
        // the microphone does not stream, and the sources set since then need not wait in line.
        const auto at = busClock();
        if (!nextMicrophones.empty() && nextMicrophones.front().from + std::chrono::seconds (1) < at)
        {
            std::swap (microphone, nextMicrophones.back().source);
            microphoneHeardFrom.reset();
            nextMicrophones.clear(); // freed under the lock, but only when the microphone does not stream
        }
        nextMicrophones.push_back ({at, std::move (source)});
        return;
    }
    std::swap (microphone, source);
    microphoneHeardFrom.reset();
}

std::string VirtualHeadset::microphoneSourceDescription() const
{
    // What the microphone hears from now on, even if no packet of it was produced yet.
    std::lock_guard guard (streamLock);
    return nextMicrophones.empty() ? microphone->description() : nextMicrophones.back().source->description();
}

std::optional<VirtualHeadset::BusTime> VirtualHeadset::microphoneSourceHeardFrom() const
{
    std::lock_guard guard (streamLock);
    if (!nextMicrophones.empty())
        return std::nullopt;
    return microphoneHeardFrom;
}

bool VirtualHeadset::recordHeadphones (const std::filesystem::path& path, double seconds, std::string& error)
{
    return headphones.startRecording (path, seconds, samplingFrequency (HeadsetLayout::playbackEndpoint), error);
}

void VirtualHeadset::injectStreamFaults (StreamFault kind, int count)
{
    std::lock_guard guard (lock);
    if (kind == StreamFault::stall)
    {
        microphoneHalted = true;
        return;
    }
    const bool cancel = kind == StreamFault::none || count <= 0;
    pendingStreamFaults = cancel ? 0 : count;
    streamFaultKind = cancel ? StreamFault::none : kind;
    if (cancel)
        microphoneHalted = false;
}

int VirtualHeadset::pendingStreamFaultCount() const
{
    std::lock_guard guard (lock);
    return pendingStreamFaults;
}

StreamFault VirtualHeadset::takeCaptureTransferFault()
{
    std::lock_guard guard (lock);
    if (microphoneHalted)
        return StreamFault::stall;
    if (pendingStreamFaults <= 0)
        return StreamFault::none;
    --pendingStreamFaults;
    return streamFaultKind;
}

bool VirtualHeadset::captureHalted() const
{
    std::lock_guard guard (lock);
    return microphoneHalted;
}

void VirtualHeadset::setCancelLatency (std::chrono::milliseconds latency)
{
    std::lock_guard guard (lock);
    cancelDelay = std::max (latency, std::chrono::milliseconds (0));
}

std::chrono::milliseconds VirtualHeadset::cancelLatency() const
{
    std::lock_guard guard (lock);
    return cancelDelay;
}

void VirtualHeadset::setPlugListener (std::function<void (bool)> listener)
{
    std::lock_guard guard (listenerLock);
    plugListener = std::move (listener);
}

void VirtualHeadset::notifyPlugListener (bool nowPlugged)
{
    std::lock_guard guard (listenerLock);
    if (plugListener)
        plugListener (nowPlugged);
}

} // namespace vel::usb
