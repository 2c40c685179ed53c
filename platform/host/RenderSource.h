// What the render client plays into the headset's render endpoint: silence, a sine tone, or a WAV
// file in a loop. A source renders interleaved stereo 16-bit frames at whatever rate the endpoint
// agreed, so after a rate change the signal simply continues at the new rate.
//
// Only the audio engine's thread renders; a source is handed over whole when the user picks another.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

namespace vel::host
{

class RenderSource
{
public:
    virtual ~RenderSource() = default;

    // Fills `stereo` (left, right, left, ...) with the next frames at sampleRate.
    virtual void render (std::span<std::int16_t> stereo, std::uint32_t sampleRate) = 0;
    // For replies and status lines: "silence", "tone 1000 Hz -20.0 dBFS", "file music.wav (44100 Hz, stereo)".
    virtual std::string description() const = 0;

    static std::unique_ptr<RenderSource> silence();

    // A sine of `hertz` on both channels whose peak is `dbfs` below full scale. Frequencies from
    // 1 Hz to 20 kHz, levels from -120 to 0 dBFS; anything else gives no source and a sentence in
    // error.
    static std::unique_ptr<RenderSource> tone (double hertz, double dbfs, std::string& error);

    // A 16-bit PCM WAV file (mono goes to both channels) played in a loop. A file whose rate
    // differs from the endpoint's is resampled by linear interpolation. No source, with a sentence
    // in error, when the file cannot be read or holds no audio.
    static std::unique_ptr<RenderSource> wavFile (const std::filesystem::path& path, std::string& error);
};

} // namespace vel::host
