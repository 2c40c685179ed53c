// What the render sources produce, measured: a tone's level and frequency at each rate, a WAV file
// resampled to the endpoint's rate, and the sources that cannot be made.
#include "SignalMeasure.h"

#include <RenderSource.h>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include <cmath>

namespace vel::hosttest
{
namespace
{
// Renders `seconds` of interleaved stereo, with a frame count of seconds * rate truncated, through
// successive render calls on subspans. The last piece is shorter when the length is not a multiple
// of the piece. For example, 0.5 s at 44100 gives 44100 samples in exactly 50 pieces of 882.
usb::WavAudio renderSeconds (host::RenderSource& source, std::uint32_t rate, double seconds)
{
    usb::WavAudio audio;
    audio.sampleRate = rate;
    audio.channels = 2;
    audio.samples.resize ((std::size_t) (seconds * rate) * 2);
    // In 10 ms pieces, as the engine renders frames.
    const std::size_t piece = rate / 100 * 2;
    for (std::size_t at = 0; at < audio.samples.size(); at += piece)
        source.render (std::span (audio.samples).subspan (at, std::min (piece, audio.samples.size() - at)), rate);
    return audio;
}

TEST (RenderSource, ToneHasItsLevelAndFrequencyAtEveryRate)
{
    for (std::uint32_t rate : {44100u, 48000u, 96000u})
    {
        std::string error;
        auto source = host::RenderSource::tone (1000, -20, error);
        ASSERT_NE (source, nullptr) << error;
        // A skip of 0 measures from the very first frame.
        const auto measured = measure (renderSeconds (*source, rate, 0.5), 0);
        for (auto& channel : measured)
        {
            EXPECT_NEAR (channel.rmsDb, -20.0, 0.05) << rate;
            EXPECT_NEAR (channel.peakDb, -20.0, 0.05) << rate;
            EXPECT_NEAR (channel.hertz, 1000.0, 3.0) << rate;
        }
    }
}

TEST (RenderSource, WavFileIsResampledAndLooped)
{
    // The process id in the name keeps concurrent test runs from writing the same file.
    const auto path =
        std::filesystem::temp_directory_path() / ("render-source-" + std::to_string (::getpid()) + ".wav");
    {
        usb::WavWriter writer;
        std::string error;
        ASSERT_TRUE (writer.open (path, 22050, 1, error)) << error;
        // At 22050 Hz, 700 Hz fits exactly 70 periods into 2205 samples, so the loop joins without
        // a step and the looped tone keeps its frequency.
        std::vector<std::int16_t> samples (2205); // 100 ms, looped below
        for (std::size_t i = 0; i < samples.size(); ++i)
            samples[i] =
                (std::int16_t) std::lround (3277.0 * std::sin (2 * std::numbers::pi * 700.0 * (double) i / 22050.0));
        ASSERT_TRUE (writer.write (samples));
    }
    std::string error;
    auto source = host::RenderSource::wavFile (path, error);
    std::filesystem::remove (path);
    ASSERT_NE (source, nullptr) << error;
    EXPECT_NE (source->description().find ("22050 Hz, mono"), std::string::npos) << source->description();

    const auto measured = measure (renderSeconds (*source, 48000, 1.0), 0);
    for (auto& channel : measured)
    {
        EXPECT_NEAR (channel.hertz, 700.0, 3.0);
        EXPECT_NEAR (channel.rmsDb, -20.0, 0.2);
    }
}

TEST (RenderSource, RefusesWhatItCannotPlay)
{
    struct Case
    {
        double hertz, dbfs;
    };
    // Each case changes one argument of a valid tone(1000, -20): a zero frequency, one above
    // 20000, a positive level, a level below -120, and a NaN frequency.
    for (auto c : {Case{0, -20}, Case{20001, -20}, Case{1000, 1}, Case{1000, -121}, Case{NAN, -20}})
    {
        std::string error;
        EXPECT_EQ (host::RenderSource::tone (c.hertz, c.dbfs, error), nullptr) << c.hertz << " " << c.dbfs;
        EXPECT_FALSE (error.empty());
    }
    std::string error;
    EXPECT_EQ (host::RenderSource::wavFile ("/nonexistent/file.wav", error), nullptr);
    // The error must name the file it could not open.
    EXPECT_NE (error.find ("file.wav"), std::string::npos) << error;
}

} // namespace
} // namespace vel::hosttest
