// What reaches the headset's headphones: a level meter over the most recent audio and, on request,
// a WAV recording of a given length. The bus clock plays packets in; anyone may read the meter or
// start, wait for and stop a recording.
#pragma once

#include "WavFile.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vel::usb
{

// Levels in dBFS on the usual scale where a full-scale sine reads 0 dB for peak and RMS alike;
// silence reads floorDb.
struct HeadphoneLevels
{
    static constexpr double floorDb = -120.0;

    struct Channel
    {
        double peakDb = floorDb;
        double rmsDb = floorDb;
    };
    std::array<Channel, 2> channels; // left, right
    std::uint32_t sampleRate = 0;    // of the audio metered, 0 before any arrived
    std::size_t frames = 0;          // frames in the window, fewer than its length right after a start
};

struct HeadphoneRecording
{
    bool running = false;
    std::filesystem::path path;
    std::uint64_t framesWritten = 0;
    std::uint64_t framesWanted = 0;
    std::string error; // why the last recording ended early; empty when it completed or none ran
};

class HeadphoneSink
{
public:
    static constexpr std::chrono::milliseconds meterWindow{300};
    static constexpr double longestRecordingSeconds = 3600.0;

    HeadphoneSink();
    ~HeadphoneSink();

    // Interleaved stereo frames as the headphones play them. A change of rate restarts the meter
    // and ends a running recording, whose file then keeps what came at the old rate.
    void play (std::span<const std::int16_t> stereo, std::uint32_t sampleRate);

    HeadphoneLevels levels() const;

    // Records the next `seconds` of headphone audio at `sampleRate` (the endpoint's rate now) to a
    // stereo 16-bit WAV file. False with a sentence in error when a recording already runs, the
    // length is not from a millisecond to an hour, or the file cannot be created. Only audio that
    // arrives counts: while the host sends nothing the recording waits.
    bool startRecording (const std::filesystem::path& path, double seconds, std::uint32_t sampleRate,
                         std::string& error);
    // Ends a running recording now; the file keeps what it has.
    void stopRecording();
    HeadphoneRecording recording() const;
    // Until no recording runs or the timeout passes; says how things stand then.
    HeadphoneRecording waitForRecording (std::chrono::milliseconds timeout) const;

private:
    void finishRecording (std::string error);

    mutable std::mutex lock;
    mutable std::condition_variable recordingDone;

    std::vector<std::int16_t> window; // ring of stereo frames
    std::size_t windowFrames = 0;     // capacity at the current rate
    std::size_t windowNext = 0;
    std::size_t windowFilled = 0;
    std::uint32_t rate = 0;

    WavWriter writer;
    std::uint32_t recordingRate = 0;
    HeadphoneRecording state;
};

} // namespace vel::usb
