// What the headset's microphone hears: silence, a sine tone, or a WAV file played in a loop. A
// source renders mono 16-bit samples at whatever rate the capture endpoint runs at when asked, so a
// rate change mid-stream simply continues the signal at the new rate.
//
// Only the bus clock renders, one call at a time; a source is handed over whole (shared_ptr) when
// the user picks another, so no source is ever shared between two renderers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vel::usb
{

class MicrophoneSource
{
public:
    virtual ~MicrophoneSource() = default;

    // The next out.size() samples at sampleRate.
    virtual void render (std::span<std::int16_t> out, std::uint32_t sampleRate) = 0;
    // Moves on by `frames` as if they had been rendered: packets that no transfer collected.
    virtual void skip (std::size_t frames, std::uint32_t sampleRate) = 0;
    // For status lines: "silence", "tone 1000 Hz -20.0 dBFS", "file voice.wav (44100 Hz, stereo)".
    virtual std::string description() const = 0;

    static std::shared_ptr<MicrophoneSource> silence();

    // A sine of `hertz` whose peak is `dbfs` below full scale (so -20 reads -20 dBFS on a meter that
    // shows a full-scale sine as 0 dBFS, peak and RMS alike). Frequencies from 1 Hz below 48 kHz,
    // levels up to 0 dBFS; anything else gives no source and a sentence in error.
    static std::shared_ptr<MicrophoneSource> tone (double hertz, double dbfs, std::string& error);

    // A 16-bit PCM WAV file (mono, or stereo mixed down to mono) played in a loop. A file whose
    // rate differs from the stream's is resampled by linear interpolation: good enough for test
    // speech and tones, not for listening tests. No source, with a sentence in error, when the file
    // cannot be read.
    static std::shared_ptr<MicrophoneSource> wavFile (const std::filesystem::path& path, std::string& error);
};

} // namespace vel::usb
