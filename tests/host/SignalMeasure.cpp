/*
 * Measures interleaved 16-bit audio channel by channel, after skipping a start-up stretch: the sum
 * of squares, the largest magnitude and the rising zero crossings placed between samples. Levels
 * become dB against 32767 and are clamped at floorDb. The frequency counts whole periods between
 * the first and last crossing. readRecording reads a WAV file and reports any failure to the test
 * as a non-fatal failure, still returning the empty optional.
 */
#include "SignalMeasure.h"

#include <gtest/gtest.h>

#include <cmath>

namespace vel::hosttest
{
namespace
{
double toDb (double amplitude)
{
    // Zero amplitude gives floorDb instead of the log of zero; for example, 3277 gives about -20.
    return amplitude > 0 ? std::max (ChannelMeasure::floorDb, 20.0 * std::log10 (amplitude / 32767.0))
                         : ChannelMeasure::floorDb;
}
} // namespace

std::vector<ChannelMeasure> measure (const usb::WavAudio& audio, double skipSeconds)
{
    std::vector<ChannelMeasure> result (audio.channels);
    // The skip is clamped to the length, so a skip past the end gives a count of 0 and the
    // default, floor-level entries.
    const auto first = std::min (audio.frames(), (std::size_t) (skipSeconds * audio.sampleRate));
    const auto count = audio.frames() - first;
    if (count == 0)
        return result;

    for (std::size_t c = 0; c < audio.channels; ++c)
    {
        double sumSquares = 0, peak = 0;
        // Rising zero crossings, placed between samples by interpolation, so that a short recording
        // still gives the frequency to a fraction of a hertz.
        int rising = 0;
        double firstCrossing = 0, lastCrossing = 0;
        // The i > first test below keeps this seed from counting the first sample as a crossing
        // against itself.
        std::int16_t previous = audio.samples[first * audio.channels + c];
        for (std::size_t i = first; i < audio.frames(); ++i)
        {
            const auto sample = audio.samples[i * audio.channels + c];
            sumSquares += (double) sample * sample;
            peak = std::max (peak, std::fabs ((double) sample));
            if (previous < 0 && sample >= 0 && i > first)
            {
                // Linear interpolation between the two samples: previous -100 and sample 300 place
                // the crossing a quarter of the way past i - 1.
                const double at = (double) (i - 1) + (double) -previous / ((double) sample - previous);
                if (rising++ == 0)
                    firstCrossing = at;
                lastCrossing = at;
            }
            previous = sample;
        }
        // sqrt 2 puts a sine's RMS on the same scale as its peak.
        result[c].rmsDb = toDb (std::sqrt (sumSquares / (double) count) * std::sqrt (2.0));
        result[c].peakDb = toDb (peak);
        // A 1000 Hz tone at 48000 Hz crosses every 48 samples; 500 crossings span 499 periods over
        // 23952 samples, giving 1000 Hz.
        result[c].hertz = rising >= 2 ? (rising - 1) * (double) audio.sampleRate / (lastCrossing - firstCrossing) : 0.0;
    }
    return result;
}

std::optional<usb::WavAudio> readRecording (const std::filesystem::path& path)
{
    std::string error;
    auto audio = usb::readWavFile (path, error);
    if (!audio)
        ADD_FAILURE() << "cannot read the recording: " << error;
    return audio;
}

} // namespace vel::hosttest
