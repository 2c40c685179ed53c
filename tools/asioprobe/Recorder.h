// The recording of a run: the buffer switch hands each period's inputs over through a ring that
// is allocated once and taken without a lock; the main thread writes them into the file as the
// run goes. A file holds one sample rate: when the driver comes back at another rate, the file
// is finished and the next one begun, named after its rate.
#pragma once

#include "WavWriter.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vel::asioprobe
{

class Recorder
{
public:
    struct File
    {
        std::filesystem::path path;
        int sampleRate = 0;
        std::uint64_t frames = 0;
    };

    // ringSeconds of audio at the highest rate fit between two drains.
    Recorder (std::filesystem::path path, int channels, double ringSeconds = 4.0);

    // Audio thread: appends one period of interleaved samples; dropped (and counted) when the
    // main thread has fallen that far behind.
    void push (std::span<const std::int16_t> interleaved) noexcept;

    // Main thread, while nothing pushes: the stream (re)starts at this rate.
    bool beginRate (int sampleRate, std::string& error);
    // Main thread: writes what the audio thread has handed over.
    bool drain (std::string& error);
    // Main thread, after streaming has stopped: writes the rest and closes the file.
    bool finish (std::string& error);

    const std::vector<File>& files() const { return written; }
    std::uint64_t droppedFrames() const { return dropped.load(); }

private:
    std::filesystem::path nameFor (int sampleRate) const;

    const std::filesystem::path firstPath;
    const int channelCount;
    std::vector<std::int16_t> ring;
    std::atomic<std::uint64_t> writeCount{0}, readCount{0}, dropped{0};
    WavWriter writer;
    std::vector<File> written;
};

} // namespace vel::asioprobe
