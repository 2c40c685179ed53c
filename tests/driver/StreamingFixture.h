// A machine on the virtual clock with its headphone pipe tapped: the microphone plays a pattern of
// our choosing, the clock moves only when a test advances it, and every sample the driver sends to
// the headphones, hands to a capture pin or returns from the audio link can be compared exactly.
#pragma once

#include "DriverFixture.h"
#include "HeadphoneTap.h"
#include "KsStreamClient.h"

#include <functional>
#include <set>

namespace vel::drivertest
{

// The microphone hears sample f(i) at its i-th sample, whatever the rate.
class PatternMicrophone : public usb::MicrophoneSource
{
public:
    explicit PatternMicrophone (std::function<std::int16_t (std::uint64_t)> pattern) : f (std::move (pattern)) {}

    void render (std::span<std::int16_t> out, std::uint32_t) override
    {
        for (auto& sample : out)
            sample = f (next++);
    }
    void skip (std::size_t frames, std::uint32_t) override { next += frames; }
    std::string description() const override { return "test pattern"; }

private:
    std::function<std::int16_t (std::uint64_t)> f;
    std::uint64_t next = 0;
};

// A ramp that never reads 0, so the streamer's silence fill cannot be mistaken for it.
inline std::int16_t rampSample (std::uint64_t i)
{
    return (std::int16_t) (1 + i % 20000);
}

// Interleaved stereo or 6-channel blocks of one value per channel.
std::vector<std::int16_t> constantFrames (std::size_t frames, std::vector<std::int16_t> channelValues);
// The samples of one channel of interleaved frames.
std::vector<std::int16_t> channelOf (const std::vector<std::int16_t>& interleaved, int channels, int channel);
std::set<std::int16_t> distinct (const std::vector<std::int16_t>& samples);
std::set<std::int16_t> nonZero (const std::vector<std::int16_t>& samples);
// True when every sample is the previous one plus 1 (wrapping as rampSample does).
bool continuesRamp (const std::vector<std::int16_t>& samples);
double rmsDb (const std::vector<std::int16_t>& samples);

class StreamingFixture : public DriverFixture
{
protected:
    void TearDown() override;

    // Boots the machine on the virtual clock and plugs the headset; false (with a failure) when it cannot.
    bool startVirtual (usb::HeadsetModel model = usb::HeadsetModel::known1);
    void advanceMs (int milliseconds) { driver->advance (std::chrono::milliseconds (milliseconds)); }
    void setMicrophone (std::function<std::int16_t (std::uint64_t)> pattern);

    void setSwitch (std::uint32_t subCode, bool on) { driver->set (subCode, {on ? 1u : 0u}); }
    void setVolume (channel::VolumeIndex index, std::uint32_t level)
    {
        driver->set (channel::SET_VOLUME, {index, level});
    }
    std::uint32_t linkStatus() { return u32At (driver->getStatus().output, channel::status::link); }

    // Pins on the audio filter published now, set running with `frames` frames of `bytes` queued
    // (capture) or the given stereo frames queued (render).
    KsPin* runCapturePin (int frames, std::size_t bytes);
    KsPin* runRenderPin (const std::vector<std::vector<std::int16_t>>& frames);
    void closePins();

    // The audio link on the control handle.
    Reply linkRequest (std::uint32_t opcode, std::uint32_t linkId, Bytes extra = {}, std::size_t outputBytes = 64);
    std::uint32_t attach(); // 0 (with a failure) when refused
    std::uint32_t attachAndStart();
    NTSTATUS write (std::uint32_t linkId, const std::vector<std::int16_t>& frames);
    // The link capture samples of one AUDIO_READ (6-channel, interleaved); status in `status`.
    std::vector<std::int16_t> read (std::uint32_t linkId, NTSTATUS* status = nullptr);

    std::unique_ptr<HeadphoneTap> tap;
    std::unique_ptr<KsFilter> filter;
    std::unique_ptr<KsPin> capturePin;
    std::unique_ptr<KsPin> renderPin;
};

} // namespace vel::drivertest
