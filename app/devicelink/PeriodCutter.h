// Cuts the driver's capture stream into ASIO periods: capture bytes collect in a ring, every whole
// period is de-interleaved into the input half of the double buffers, handed to the host, and the
// host's output half is interleaved into the playback block of the same exchange. A partial
// period waits for the next capture block.
//
// Runs on the streaming thread only. Everything is allocated by the constructor; cutting
// allocates nothing and takes no lock.
#pragma once

#include <vel/channel/Channel.h>

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vel::devicelink
{

constexpr int asioChannels = (int) channel::linkChannels;
constexpr int asioHalfSamples = 3840; // one half of a double buffer: 7680 bytes of 16-bit samples

// The ASIO double buffers, channel 0 to 5, halves 0 and 1.
struct AsioBuffers
{
    std::int16_t input[asioChannels][2][asioHalfSamples];
    std::int16_t output[asioChannels][2][asioHalfSamples];
};

class PeriodCutter
{
public:
    PeriodCutter (AsioBuffers& buffers, int periodFrames);

    PeriodCutter (const PeriodCutter&) = delete;
    PeriodCutter& operator= (const PeriodCutter&) = delete;

    // Forgets capture bytes not yet cut and the playback of the last exchange (a new start).
    void clearCapture() noexcept { captureFill = playbackFill = 0; }

    // Appends a capture block of whole frames; false (and nothing kept) when it does not fit or
    // ends inside a frame.
    bool appendCapture (const std::uint8_t* data, std::size_t length) noexcept;

    // Cuts every whole period: onPeriod (bufferIndex) runs between filling the inputs and reading
    // the outputs of that half. The playback block starts empty at every exchange, so it holds
    // this exchange's periods only, and none when nothing was cut. Returns the number of periods.
    template <typename OnPeriod> int cut (OnPeriod&& onPeriod) noexcept
    {
        playbackFill = 0;

        int periods = 0;
        while (captureFill >= periodBytes)
        {
            takePeriod();
            onPeriod (bufferIndex);
            givePeriod();
            bufferIndex = 1 - bufferIndex;
            ++periods;
        }
        return periods;
    }

    const std::uint8_t* playback() const noexcept { return playbackBlock.get(); }
    std::size_t playbackSize() const noexcept { return playbackFill; }
    std::size_t captureSize() const noexcept { return captureFill; }
    int currentBufferIndex() const noexcept { return bufferIndex; }
    std::size_t bytesPerPeriod() const noexcept { return periodBytes; }

    static constexpr std::size_t captureCapacity = channel::linkFifoCapacity;

private:
    void takePeriod() noexcept;
    void givePeriod() noexcept;

    AsioBuffers& buffers;
    const int frames;
    const std::size_t periodBytes;
    // Playback leaves in one AUDIO_WRITE, so it holds whole periods up to that request's payload.
    const std::size_t playbackCapacity;

    std::unique_ptr<std::uint8_t[]> captureRing, period, playbackBlock;
    std::size_t captureFill = 0, playbackFill = 0;
    int bufferIndex = 0;
};

} // namespace vel::devicelink
