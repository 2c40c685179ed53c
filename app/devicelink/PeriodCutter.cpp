#include "PeriodCutter.h"

#include <algorithm>
#include <cstring>

namespace vel::devicelink
{

PeriodCutter::PeriodCutter (AsioBuffers& b, int periodFrames)
    : buffers (b), frames (std::clamp (periodFrames, 1, asioHalfSamples)),
      periodBytes ((std::size_t) frames * channel::linkFrameBytes),
      playbackCapacity (channel::maxPlaybackBlockBytes / periodBytes * periodBytes),
      captureRing (new std::uint8_t[captureCapacity]), period (new std::uint8_t[periodBytes]),
      playbackBlock (new std::uint8_t[playbackCapacity])
{
}

bool PeriodCutter::appendCapture (const std::uint8_t* data, std::size_t length) noexcept
{
    // Periods are cut by bytes, so a block that ends inside a frame would shift the channels of
    // every later frame; the driver only sends whole frames, and anything else is dropped.
    if (length == 0 || length % channel::linkFrameBytes != 0 || length > captureCapacity - captureFill)
        return false;
    std::memcpy (captureRing.get() + captureFill, data, length);
    captureFill += length;
    return true;
}

void PeriodCutter::takePeriod() noexcept
{
    std::memcpy (period.get(), captureRing.get(), periodBytes);
    captureFill -= periodBytes;
    std::memmove (captureRing.get(), captureRing.get() + periodBytes, captureFill);

    const std::uint8_t* frame = period.get();
    for (int i = 0; i < frames; ++i, frame += channel::linkFrameBytes)
        for (int c = 0; c < asioChannels; ++c)
            buffers.input[c][bufferIndex][i] = (std::int16_t) (frame[2 * c] | (frame[2 * c + 1] << 8));
}

void PeriodCutter::givePeriod() noexcept
{
    std::uint8_t* frame = period.get();
    for (int i = 0; i < frames; ++i, frame += channel::linkFrameBytes)
        for (int c = 0; c < asioChannels; ++c)
        {
            const auto sample = (std::uint16_t) buffers.output[c][bufferIndex][i];
            frame[2 * c] = (std::uint8_t) sample;
            frame[2 * c + 1] = (std::uint8_t) (sample >> 8);
        }

    // A period that does not fit is dropped, as the driver drops what overfills its FIFO.
    if (playbackFill + periodBytes <= playbackCapacity)
    {
        std::memcpy (playbackBlock.get() + playbackFill, period.get(), periodBytes);
        playbackFill += periodBytes;
    }
}

} // namespace vel::devicelink
