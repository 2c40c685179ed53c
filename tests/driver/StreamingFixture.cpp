/*
 * Test helpers for building, slicing and measuring interleaved 16-bit samples, plus the
 * StreamingFixture methods that drive a machine on the virtual clock. startVirtual boots the
 * machine, plugs the headset and taps the headphone pipe of its control interface. The capture and
 * render pins share one lazily made filter and run at the rate GET_STATUS reports. The audio-link
 * calls all go through linkRequest on the control handle, and attach yields the link id that write
 * and read pass back.
 */
#include "StreamingFixture.h"

#include <vel/KernelHost.h>

#include <cmath>

namespace vel::drivertest
{
using namespace vel::channel;

std::vector<std::int16_t> constantFrames (std::size_t frames, std::vector<std::int16_t> channelValues)
{
    std::vector<std::int16_t> samples;
    // Reserving frames × channels up front; e.g. 3 frames of {5, 7} give 5, 7, 5, 7, 5, 7.
    samples.reserve (frames * channelValues.size());
    for (std::size_t i = 0; i < frames; ++i)
        samples.insert (samples.end(), channelValues.begin(), channelValues.end());
    return samples;
}

std::vector<std::int16_t> channelOf (const std::vector<std::int16_t>& interleaved, int channels, int channel)
{
    std::vector<std::int16_t> samples;
    // Starts at the channel's offset and steps a whole frame; e.g. channels 2, channel 0 of {a, b,
    // c, d} gives a, c. An empty input gives an empty result.
    for (std::size_t i = (std::size_t) channel; i < interleaved.size(); i += (std::size_t) channels)
        samples.push_back (interleaved[i]);
    return samples;
}

std::set<std::int16_t> distinct (const std::vector<std::int16_t>& samples)
{
    return {samples.begin(), samples.end()};
}

std::set<std::int16_t> nonZero (const std::vector<std::int16_t>& samples)
{
    auto values = distinct (samples);
    // Zero is dropped so that silence fill does not count as a heard value.
    values.erase (0);
    return values;
}

bool continuesRamp (const std::vector<std::int16_t>& samples)
{
    for (std::size_t i = 1; i < samples.size(); ++i)
        if (samples[i] != (samples[i - 1] == 20000 ? 1 : samples[i - 1] + 1))
            return false;
    return true;
}

double rmsDb (const std::vector<std::int16_t>& samples)
{
    double sum = 0;
    for (auto s : samples)
        sum += (double) s * s;
    // RMS is scaled to full scale 32767; an empty or all-zero input falls through to the -120 dB
    // floor.
    const auto rms = samples.empty() ? 0.0 : std::sqrt (sum / (double) samples.size()) / 32767.0;
    // A full-scale sine reads 0 dB, as on the headset's meter.
    return rms > 0 ? 20.0 * std::log10 (rms * std::sqrt (2.0)) : -120.0;
}

//==============================================================================
void StreamingFixture::TearDown()
{
    // Teardown runs in reverse order of creation: the pins and their filter, then the tap, then
    // the machine in the base TearDown.
    closePins();
    tap.reset();
    DriverFixture::TearDown();
}

bool StreamingFixture::startVirtual (usb::HeadsetModel model)
{
    // The old machine is destroyed before the new one is built, so two never exist at once.
    driver.reset();
    driver = std::make_unique<DriverMachine> (folder.path(), host::ClockMode::virtualTime);
    if (!driver->boot() || !driver->plug (model))
        return false;

    // If several enabled control interfaces match, the last one found is tapped; none leaves tap
    // null and returns false.
    for (auto& record : kernel::deviceInterfaces())
        if (record.enabled && record.referenceString == std::wstring (controlReferenceString))
            tap = std::make_unique<HeadphoneTap> (record.physicalDeviceObject);
    return tap != nullptr;
}

void StreamingFixture::setMicrophone (std::function<std::int16_t (std::uint64_t)> pattern)
{
    driver->headset()->setMicrophoneSource (std::make_shared<PatternMicrophone> (std::move (pattern)));
}

KsPin* StreamingFixture::runCapturePin (int frames, std::size_t bytes)
{
    if (filter == nullptr)
        filter = std::make_unique<KsFilter>();
    // The pin is opened at the rate the driver reports now, not a fixed one.
    const auto rate = u32At (driver->getStatus().output, status::rate);
    capturePin = filter->createPin (2, rate);
    if (capturePin == nullptr)
    {
        ADD_FAILURE() << "the capture pin could not be created";
        return nullptr;
    }
    // The reads are queued before RUN, so buffers are waiting when the stream starts.
    for (int i = 0; i < frames; ++i)
        capturePin->read (bytes);
    EXPECT_EQ (capturePin->setState (KSSTATE_RUN), STATUS_SUCCESS);
    return capturePin.get();
}

KsPin* StreamingFixture::runRenderPin (const std::vector<std::vector<std::int16_t>>& frames)
{
    if (filter == nullptr)
        filter = std::make_unique<KsFilter>();
    const auto rate = u32At (driver->getStatus().output, status::rate);
    renderPin = filter->createPin (0, rate);
    if (renderPin == nullptr)
    {
        ADD_FAILURE() << "the render pin could not be created";
        return nullptr;
    }
    for (auto& frame : frames)
        renderPin->write (frame);
    EXPECT_EQ (renderPin->setState (KSSTATE_RUN), STATUS_SUCCESS);
    return renderPin.get();
}

void StreamingFixture::closePins()
{
    capturePin.reset();
    renderPin.reset();
    filter.reset();
}

//==============================================================================
Reply StreamingFixture::linkRequest (std::uint32_t opcode, std::uint32_t linkId, Bytes extra, std::size_t outputBytes)
{
    Bytes input (8, 0);
    writeU32 (input.data(), 0, opcode);
    writeU32 (input.data(), 4, linkId);
    input.insert (input.end(), extra.begin(), extra.end());
    // Short requests are padded with zeros to the record size; longer ones are sent whole.
    if (input.size() < audioControlRecordSize)
        input.resize (audioControlRecordSize, 0);
    return driver->send (IOCTL_AUDIO_CHANNEL, std::move (input), Bytes (outputBytes, 0));
}

std::uint32_t StreamingFixture::attach()
{
    // No event: the handle at offset 8 stays 0.
    Bytes input (audioAttachRecordSize, 0);
    writeU32 (input.data(), 0, AUDIO_ATTACH);
    const auto reply = driver->send (IOCTL_AUDIO_CHANNEL, std::move (input), Bytes (audioAttachRecordSize, 0));
    // A refused attach yields 0, which attachAndStart reports as a failure.
    if (reply.status != STATUS_SUCCESS)
        return 0;
    return u32At (reply.output, 0);
}

std::uint32_t StreamingFixture::attachAndStart()
{
    const auto id = attach();
    EXPECT_NE (id, 0u) << "attach refused";
    EXPECT_EQ (linkRequest (AUDIO_START, id).status, STATUS_SUCCESS);
    return id;
}

NTSTATUS StreamingFixture::write (std::uint32_t linkId, const std::vector<std::int16_t>& frames)
{
    // The payload is a 4-byte byte count, then the samples at 2 bytes each; e.g. 960 samples give
    // a count of 1920 and 1924 extra bytes.
    Bytes extra (4 + frames.size() * 2, 0);
    writeU32 (extra.data(), 0, (std::uint32_t) (frames.size() * 2));
    std::memcpy (extra.data() + 4, frames.data(), frames.size() * 2);
    return linkRequest (AUDIO_WRITE, linkId, std::move (extra)).status;
}

std::vector<std::int16_t> StreamingFixture::read (std::uint32_t linkId, NTSTATUS* status)
{
    const auto reply = linkRequest (AUDIO_READ, linkId, {}, audioDataRecordSize);
    if (status != nullptr)
        *status = reply.status;
    if (reply.status != STATUS_SUCCESS)
        return {};
    const auto bytes = u32At (reply.output, 0);
    EXPECT_LE (bytes, maxCaptureBlockBytes);
    EXPECT_EQ (bytes % linkFrameBytes, 0u) << "a read returned a partial frame";
    // The count is clamped to maxCaptureBlockBytes, so the copy never reads past the block even
    // when the EXPECT above fails.
    std::vector<std::int16_t> samples (std::min (bytes, maxCaptureBlockBytes) / 2);
    std::memcpy (samples.data(), reply.output.data() + readReply::block, samples.size() * 2);
    return samples;
}

} // namespace vel::drivertest
