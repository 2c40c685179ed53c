/*
 * Implements the three sources behind RenderSource's factories: silence, a sine tone and a looping
 * WAV file. Each one keeps its own position between render calls: the tone keeps a phase in cycles
 * and the file keeps a position in frames. So consecutive buffers join without a gap, even when
 * sampleRate changes from one call to the next. The factories check their inputs and return null
 * with a sentence in error rather than build a source that could not render.
 */
#include "RenderSource.h"

#include <WavFile.h>

#include <cmath>
#include <cstdio>
#include <numbers>

namespace vel::host
{
namespace
{
// %g drops needless decimals, so 1000 Hz at -20 dBFS reads "tone 1000 Hz -20.0 dBFS".
std::string levelText (double hertz, double dbfs)
{
    char text[64];
    std::snprintf (text, sizeof (text), "tone %g Hz %.1f dBFS", hertz, dbfs);
    return text;
}

class Silence final : public RenderSource
{
public:
    void render (std::span<std::int16_t> stereo, std::uint32_t) override
    {
        std::fill (stereo.begin(), stereo.end(), 0);
    }
    std::string description() const override { return "silence"; }
};

class Tone final : public RenderSource
{
public:
    // peak is the amplitude in sample units: 0 dBFS gives 32767, and -20 dBFS gives 32767 × 0.1,
    // about 3276.7.
    Tone (double h, double d) : hertz (h), dbfs (d), peak (32767.0 * std::pow (10.0, d / 20.0)) {}

    void render (std::span<std::int16_t> stereo, std::uint32_t sampleRate) override
    {
        // The phase is kept in cycles, so a new rate continues the wave where it was.
        const double step = hertz / sampleRate;
        // Steps by whole frames; an odd trailing sample in the span is left as it was.
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
        {
            const auto sample = (std::int16_t) std::lround (peak * std::sin (2.0 * std::numbers::pi * phase));
            stereo[i] = stereo[i + 1] = sample;
            phase += step;
            // Keeps phase within [0, 1): 1000 Hz at 48000 Hz adds 0.0208333 per frame and wraps
            // after 48 frames.
            phase -= std::floor (phase);
        }
    }

    std::string description() const override { return levelText (hertz, dbfs); }

private:
    const double hertz, dbfs, peak;
    double phase = 0.0;
};

class WavLoop final : public RenderSource
{
public:
    WavLoop (usb::WavAudio a, std::string name) : audio (std::move (a)), fileName (std::move (name)) {}

    void render (std::span<std::int16_t> stereo, std::uint32_t sampleRate) override
    {
        const auto frames = audio.frames();
        // Source frames per output frame: a 44100 Hz file on a 48000 Hz endpoint advances 0.91875
        // frames each time.
        const double step = (double) audio.sampleRate / sampleRate;
        for (std::size_t i = 0; i + 1 < stereo.size(); i += 2)
        {
            const auto index = (std::size_t) position;
            const double fraction = position - (double) index;
            // The neighbour wraps to frame 0 at the end, so the last frame interpolates toward the
            // first and the loop joins.
            const auto next = (index + 1) % frames;
            for (std::size_t c = 0; c < 2; ++c)
            {
                const auto channel = audio.channels == 1 ? 0 : c;
                const double a = audio.samples[index * audio.channels + channel];
                const double b = audio.samples[next * audio.channels + channel];
                stereo[i + c] = (std::int16_t) std::lround (a + (b - a) * fraction);
            }
            position += step;
            if (position >= (double) frames)
                position -= (double) frames * std::floor (position / (double) frames);
        }
    }

    std::string description() const override
    {
        return "file " + fileName + " (" + std::to_string (audio.sampleRate) + " Hz, " +
               (audio.channels == 1 ? "mono" : "stereo") + ")";
    }

private:
    const usb::WavAudio audio;
    const std::string fileName;
    double position = 0.0;
};
} // namespace

std::unique_ptr<RenderSource> RenderSource::silence()
{
    return std::make_unique<Silence>();
}

std::unique_ptr<RenderSource> RenderSource::tone (double hertz, double dbfs, std::string& error)
{
    // Written as a negated range so that NaN fails as well.
    if (!(hertz >= 1.0 && hertz <= 20000.0))
    {
        error = "a tone's frequency must be from 1 Hz to 20000 Hz";
        return nullptr;
    }
    if (!(dbfs >= -120.0 && dbfs <= 0.0))
    {
        error = "a tone's level must be from -120 to 0 dBFS";
        return nullptr;
    }
    return std::make_unique<Tone> (hertz, dbfs);
}

std::unique_ptr<RenderSource> RenderSource::wavFile (const std::filesystem::path& path, std::string& error)
{
    auto audio = usb::readWavFile (path, error);
    if (!audio)
        return nullptr;
    // render divides by the file's rate and takes indexes modulo the frame count, so a file
    // lacking either is refused here.
    if (audio->frames() == 0 || audio->sampleRate == 0)
    {
        error = path.string() + " holds no audio to play";
        return nullptr;
    }
    return std::make_unique<WavLoop> (std::move (*audio), path.filename().string());
}

} // namespace vel::host
