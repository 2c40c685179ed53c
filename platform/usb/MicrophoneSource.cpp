/*
 * Builds the three microphone sources behind MicrophoneSource's factories: silence, a sine tone
 * kept as a wrapped phase in cycles, and a looped mono WAV buffer read by linear interpolation
 * between neighbouring file frames. The factories check their input and return nullptr with a
 * sentence in error, otherwise a new shared source. In each source, render and skip move the same
 * position, so packets nobody collected leave the signal continuous.
 */
#include "MicrophoneSource.h"

#include "WavFile.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

namespace vel::usb
{
namespace
{
constexpr double fullScale = 32767.0;
constexpr double highestToneHertz = 48000.0;

std::int16_t toSample (double v)
{
    // Rounds to the nearest integer and clamps to ±32767, so full scale is symmetric and -32768
    // never appears; 40000.4 gives 32767.
    return (std::int16_t) std::clamp (std::lround (v), -32767l, 32767l);
}

class SilenceSource final : public MicrophoneSource
{
public:
    void render (std::span<std::int16_t> out, std::uint32_t) override { std::fill (out.begin(), out.end(), 0); }
    void skip (std::size_t, std::uint32_t) override {}
    std::string description() const override { return "silence"; }
};

class ToneSource final : public MicrophoneSource
{
public:
    // The peak follows from dBFS: -20 gives 32767 × 0.1 ≈ 3276.7, and 0 gives full scale.
    ToneSource (double hertz, double dbfs)
        : hertz (hertz), dbfs (dbfs), amplitude (fullScale * std::pow (10.0, dbfs / 20.0))
    {
    }

    void render (std::span<std::int16_t> out, std::uint32_t sampleRate) override
    {
        // Cycles per output sample: 1000 Hz at 48000 Hz advances 1/48 of a cycle each sample.
        const double step = hertz / sampleRate;
        for (auto& sample : out)
        {
            sample = toSample (amplitude * std::sin (2.0 * std::numbers::pi * phase));
            advance (step);
        }
    }

    void skip (std::size_t frames, std::uint32_t sampleRate) override { advance (frames * (hertz / sampleRate)); }

    std::string description() const override
    {
        char text[64];
        std::snprintf (text, sizeof (text), "tone %g Hz %.1f dBFS", hertz, dbfs);
        return text;
    }

private:
    // The phase is kept in cycles and wrapped, so hours of streaming lose no precision.
    void advance (double cycles) { phase = std::fmod (phase + cycles, 1.0); }

    const double hertz;
    const double dbfs;
    const double amplitude;
    double phase = 0.0;
};

class WavFileSource final : public MicrophoneSource
{
public:
    WavFileSource (std::string name, std::uint32_t fileRate, std::uint16_t fileChannels, std::vector<std::int16_t> mono)
        : name (std::move (name)), fileRate (fileRate), fileChannels (fileChannels), mono (std::move (mono))
    {
    }

    void render (std::span<std::int16_t> out, std::uint32_t sampleRate) override
    {
        // File frames per output sample: a 44100 Hz file streamed at 48000 Hz steps about 0.919
        // frames, so samples fall between file frames.
        const double step = (double) fileRate / sampleRate;
        const auto frames = mono.size();
        for (auto& sample : out)
        {
            const auto index = (std::size_t) position;
            const double fraction = position - (double) index;
            const double a = mono[index];
            // Past the last frame the neighbour wraps to frame 0, so the loop seam blends toward
            // the file's start instead of reading beyond it.
            const double b = mono[(index + 1) % frames];
            sample = toSample (a + (b - a) * fraction);
            advance (step);
        }
    }

    void skip (std::size_t frames, std::uint32_t sampleRate) override
    {
        advance (frames * ((double) fileRate / sampleRate));
    }

    std::string description() const override
    {
        return "file " + name + " (" + std::to_string (fileRate) + " Hz, " + (fileChannels == 1 ? "mono" : "stereo") +
               ")";
    }

private:
    // fmod keeps the position within [0, frames), so looping and skipping any number of frames
    // land inside the file.
    void advance (double fileFrames) { position = std::fmod (position + fileFrames, (double) mono.size()); }

    const std::string name;
    const std::uint32_t fileRate;
    const std::uint16_t fileChannels;
    const std::vector<std::int16_t> mono;
    double position = 0.0; // in file frames
};
} // namespace

std::shared_ptr<MicrophoneSource> MicrophoneSource::silence()
{
    return std::make_shared<SilenceSource>();
}

std::shared_ptr<MicrophoneSource> MicrophoneSource::tone (double hertz, double dbfs, std::string& error)
{
    // The negated comparisons also reject NaN and infinity, which would fail every ordered test.
    if (!std::isfinite (hertz) || hertz < 1.0 || hertz >= highestToneHertz)
    {
        error = "a tone's frequency must be from 1 Hz to below 48000 Hz";
        return nullptr;
    }
    if (!std::isfinite (dbfs) || dbfs > 0.0)
    {
        error = "a tone's level must be 0 dBFS or below (for example -20)";
        return nullptr;
    }
    return std::make_shared<ToneSource> (hertz, dbfs);
}

std::shared_ptr<MicrophoneSource> MicrophoneSource::wavFile (const std::filesystem::path& path, std::string& error)
{
    auto audio = readWavFile (path, error);
    if (!audio)
        return nullptr;

    std::vector<std::int16_t> mono (audio->frames());
    // The two int16 samples promote to int before adding, so the sum cannot overflow; 30000 and
    // 20000 give 25000.
    for (std::size_t i = 0; i < mono.size(); ++i)
        mono[i] = audio->channels == 1 ? audio->samples[i]
                                       : (std::int16_t) ((audio->samples[2 * i] + audio->samples[2 * i + 1]) / 2);
    // Only the file name, not its directory, goes into the description.
    return std::make_shared<WavFileSource> (path.filename().string(), audio->sampleRate, audio->channels,
                                            std::move (mono));
}

} // namespace vel::usb
