/*
 * Hands interleaved 16-bit samples from the audio thread to the main thread through a ring with
 * one writer and one reader. writeCount and readCount only grow: their difference is the fill, and
 * each one modulo the ring size is a position. Each side publishes its count with a release store
 * that the other side reads with acquire. drain passes the samples to the WavWriter, while
 * beginRate and finish close and open files around rate changes and keep written current.
 */
#include "Recorder.h"

#include <algorithm>

namespace vel::asioprobe
{

namespace
{
constexpr int highestRate = 96000;
}

// Two channels for 4 s give 4 × 96000 × 2 = 768000 samples, allocated once here.
Recorder::Recorder (std::filesystem::path path, int channels, double ringSeconds)
    : firstPath (std::move (path)), channelCount (std::max (channels, 1)),
      ring ((std::size_t) (ringSeconds * highestRate) * (std::size_t) channelCount)
{
}

void Recorder::push (std::span<const std::int16_t> interleaved) noexcept
{
    const auto head = writeCount.load (std::memory_order_relaxed);
    const auto tail = readCount.load (std::memory_order_acquire);
    // A period that does not fit is dropped whole and counted in frames.
    if (head - tail + interleaved.size() > ring.size())
    {
        dropped.fetch_add (interleaved.size() / (std::size_t) channelCount, std::memory_order_relaxed);
        return;
    }
    const auto at = (std::size_t) (head % ring.size());
    // The copy takes two steps around the wrap: with 10 slots, head at 8 and 4 samples, two land
    // at 8 and 9, and two at 0 and 1.
    const auto first = std::min (interleaved.size(), ring.size() - at);
    std::copy_n (interleaved.begin(), first, ring.begin() + (std::ptrdiff_t) at);
    std::copy (interleaved.begin() + (std::ptrdiff_t) first, interleaved.end(), ring.begin());
    writeCount.store (head + interleaved.size(), std::memory_order_release);
}

bool Recorder::drain (std::string& error)
{
    const auto head = writeCount.load (std::memory_order_acquire);
    auto tail = readCount.load (std::memory_order_relaxed);
    bool ok = true;
    while (ok && tail < head)
    {
        const auto at = (std::size_t) (tail % ring.size());
        const auto n = (std::size_t) std::min<std::uint64_t> (head - tail, ring.size() - at);
        ok = writer.write (std::span<const std::int16_t> (ring.data() + at, n), error);
        tail += n;
    }
    // What could not be written is given up, so the audio thread never blocks on a full ring.
    readCount.store (head, std::memory_order_release);
    if (writer.isOpen() && !written.empty())
        written.back().frames = writer.frames();
    return ok;
}

bool Recorder::beginRate (int sampleRate, std::string& error)
{
    if (writer.isOpen() && writer.sampleRate() == sampleRate)
        return true;
    // Another rate first drains and closes the current file.
    if (!finish (error))
        return false;

    const auto path = written.empty() ? firstPath : nameFor (sampleRate);
    if (!writer.open (path, channelCount, sampleRate, error))
        return false;
    written.push_back ({path, sampleRate, 0});
    return true;
}

bool Recorder::finish (std::string& error)
{
    // Closes even after a failed drain, keeping the drain's message over the close's.
    const bool drained = drain (error);
    std::string closeError;
    const bool closed = writer.close (closeError);
    if (drained && !closed)
        error = closeError;
    return drained && closed;
}

std::filesystem::path Recorder::nameFor (int sampleRate) const
{
    // "take.wav" goes on as "take-96000Hz.wav", then "take-96000Hz-2.wav" if that rate comes back.
    const auto stem = firstPath.stem().string() + "-" + std::to_string (sampleRate) + "Hz";
    const auto extension = firstPath.extension().string();
    auto path = firstPath.parent_path() / (stem + extension);
    for (int n = 2; std::any_of (written.begin(), written.end(), [&] (const File& f) { return f.path == path; }); ++n)
        path = firstPath.parent_path() / (stem + "-" + std::to_string (n) + extension);
    return path;
}

} // namespace vel::asioprobe
