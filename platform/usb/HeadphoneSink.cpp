/*
 * Keeps the most recent stretch of headphone audio in a fixed ring of stereo frames and tees the
 * same packets into a WAV file while a recording runs. play is the only writer of the ring and of
 * the recording progress. levels, the recording calls and waitForRecording all read that state
 * under one mutex. finishRecording closes the file, stores why it ended and wakes any waiter;
 * every caller holds the mutex when calling it.
 */
#include "HeadphoneSink.h"

#include <algorithm>
#include <cmath>

namespace vel::usb
{
namespace
{
// The largest int16 sample, so a full-scale sample reads 0 dB and 16384 reads about -6 dB.
constexpr double fullScale = 32767.0;
constexpr std::uint32_t highestRate = 192000;

// Clamps at floorDb: a lone sample of 1 reads about -90.3 dB, and zero reads floorDb directly.
double toDb (double linear)
{
    return linear > 0.0 ? std::max (HeadphoneLevels::floorDb, 20.0 * std::log10 (linear / fullScale))
                        : HeadphoneLevels::floorDb;
}
} // namespace

// Sizes the ring for the window at 192 kHz: 57600 frames, or 115200 samples. Any allowed rate then
// needs no more than that.
HeadphoneSink::HeadphoneSink()
{
    // Room for the window at the highest rate, so playing never allocates.
    window.resize ((std::size_t) highestRate * meterWindow.count() / 1000 * 2);
}

HeadphoneSink::~HeadphoneSink()
{
    stopRecording();
}

void HeadphoneSink::play (std::span<const std::int16_t> stereo, std::uint32_t sampleRate)
{
    // Refusing rates above highestRate keeps windowFrames within the vector's size.
    if (sampleRate == 0 || sampleRate > highestRate)
        return;

    std::lock_guard guard (lock);
    // A new rate resets the ring and sets its length: 48000 Hz gives 14400 frames of 300 ms. The
    // first packet always lands here because rate starts at 0.
    if (sampleRate != rate)
    {
        rate = sampleRate;
        windowFrames = (std::size_t) rate * meterWindow.count() / 1000;
        windowNext = 0;
        windowFilled = 0;
    }

    // An odd trailing sample is ignored. A packet longer than the ring overwrites its own oldest
    // frames.
    const auto frames = stereo.size() / 2;
    for (std::size_t i = 0; i < frames; ++i)
    {
        window[2 * windowNext] = stereo[2 * i];
        window[2 * windowNext + 1] = stereo[2 * i + 1];
        windowNext = (windowNext + 1) % windowFrames;
    }
    // Saturates at the ring's length, so once full, every frame counts.
    windowFilled = std::min (windowFrames, windowFilled + frames);

    if (!state.running)
        return;
    if (sampleRate != recordingRate)
    {
        finishRecording ("the headphone rate changed from " + std::to_string (recordingRate) + " to " +
                         std::to_string (sampleRate) + " Hz during the recording");
        return;
    }
    // Writes only what is still needed: with 48000 wanted, 47990 written and a 48-frame packet, 10
    // frames are written.
    const auto wanted = (std::size_t) std::min<std::uint64_t> (frames, state.framesWanted - state.framesWritten);
    if (!writer.write (stereo.first (2 * wanted)))
    {
        finishRecording ("writing " + state.path.string() + " failed; is the disk full?");
        return;
    }
    state.framesWritten += wanted;
    // An empty error marks a recording that reached its length.
    if (state.framesWritten >= state.framesWanted)
        finishRecording ({});
}

HeadphoneLevels HeadphoneSink::levels() const
{
    std::lock_guard guard (lock);
    HeadphoneLevels levels;
    levels.sampleRate = rate;
    levels.frames = windowFilled;
    // Before any audio arrives, both channels keep their floor levels.
    if (windowFilled == 0)
        return levels;

    // The newest windowFilled frames end just before windowNext.
    const auto first = (windowNext + windowFrames - windowFilled) % windowFrames;
    for (int channel = 0; channel < 2; ++channel)
    {
        double peak = 0.0, sumOfSquares = 0.0;
        for (std::size_t i = 0; i < windowFilled; ++i)
        {
            // Interleaved layout: even slots hold the left channel, odd slots the right.
            const double v = window[2 * ((first + i) % windowFrames) + channel];
            peak = std::max (peak, std::abs (v));
            sumOfSquares += v * v;
        }
        // A sine's RMS is its peak / sqrt 2; scaling by sqrt 2 makes both read the same level.
        levels.channels[channel].peakDb = toDb (peak);
        levels.channels[channel].rmsDb = toDb (std::sqrt (2.0 * sumOfSquares / windowFilled));
    }
    return levels;
}

bool HeadphoneSink::startRecording (const std::filesystem::path& path, double seconds, std::uint32_t sampleRate,
                                    std::string& error)
{
    // Arguments are checked before the lock is taken; none of these failures touches the current
    // state.
    if (!std::isfinite (seconds) || seconds < 0.001 || seconds > longestRecordingSeconds)
    {
        error = "a headphone recording lasts from 0.001 to 3600 seconds";
        return false;
    }
    if (sampleRate == 0 || sampleRate > highestRate)
    {
        error = "the headphones have no sample rate to record at";
        return false;
    }

    std::lock_guard guard (lock);
    if (state.running)
    {
        error = "a headphone recording to " + state.path.string() + " is still running; stop it or wait for it first";
        return false;
    }
    // If opening fails, the state still describes the previous recording, error included.
    if (!writer.open (path, sampleRate, 2, error))
        return false;

    recordingRate = sampleRate;
    // Resetting clears the previous recording's error and counts.
    state = {};
    state.running = true;
    state.path = path;
    // Rounded to whole frames: 0.5 s at 48000 gives 24000, and 0.001 s at 44100 gives 44.
    state.framesWanted = (std::uint64_t) std::llround (seconds * sampleRate);
    return true;
}

// Does nothing when no recording runs. Otherwise the error records how far the recording got.
void HeadphoneSink::stopRecording()
{
    std::lock_guard guard (lock);
    if (state.running)
        finishRecording ("stopped after " + std::to_string (state.framesWritten) + " of " +
                         std::to_string (state.framesWanted) + " frames");
}

// Callers must hold lock. The notify is what ends the wait in waitForRecording early.
void HeadphoneSink::finishRecording (std::string error)
{
    writer.close();
    state.running = false;
    state.error = std::move (error);
    recordingDone.notify_all();
}

HeadphoneRecording HeadphoneSink::recording() const
{
    std::lock_guard guard (lock);
    return state;
}

HeadphoneRecording HeadphoneSink::waitForRecording (std::chrono::milliseconds timeout) const
{
    std::unique_lock guard (lock);
    // The predicate covers spurious wakeups. On timeout the state is returned anyway, so callers
    // check running.
    recordingDone.wait_for (guard, timeout, [this] { return !state.running; });
    return state;
}

} // namespace vel::usb
