/*
 * Drives one kernel-streaming pin through the Machine. open creates the filter and pin and sizes
 * the frame buffers in a Shared block. run submits each idle frame and sets the pin running. Each
 * completion marks its frame idle, records a Completion under the block's lock and calls wake, and
 * the engine drains these with takeCompletions before submitting again. Completions hold the
 * Shared block by shared_ptr, so a block replaced by a later open stays alive until its last
 * completion has run.
 */
#include "KsAudioStream.h"
#include "KsClient.h"
#include "Machine.h"

#include <algorithm>
#include <cstring>

namespace vel::host
{
// What the completions share with the engine. Frame buffers live here so that a completion that
// comes after the stream closed still writes into memory that exists.
struct KsAudioStream::Shared
{
    std::function<void()> wake;
    // Guards busy and completions, which the completion thread and the engine's thread both touch.
    std::mutex lock;
    // Collected until takeCompletions swaps them out.
    std::vector<Completion> completions;
    std::vector<std::vector<std::int16_t>> frames;
    // busy[i] is true from submit until frame i's completion has run.
    std::vector<bool> busy;
};

KsAudioStream::KsAudioStream (Machine& m, bool isCapture, std::function<void()> wake)
    : machine (m), capture (isCapture), shared (std::make_shared<Shared>())
{
    shared->wake = std::move (wake);
}

KsAudioStream::~KsAudioStream()
{
    close();
}

bool KsAudioStream::open (const std::wstring& link, std::string& error, std::chrono::microseconds length, int inFlight)
{
    // Reopening first releases any pin and filter left from an earlier open.
    close();
    const char* role = capture ? "capture" : "render";
    if (auto status = machine.createFile (link, filter); !NT_SUCCESS (status))
    {
        filter = 0;
        error = std::string ("cannot open the ") + role + " endpoint's audio filter: " + ksclient::statusText (status);
        return false;
    }
    filterLink = link;

    const ULONG pinId = capture ? capturePin : renderPin;
    if (auto status = ksclient::intersect (machine, filter, pinId, format); !NT_SUCCESS (status))
    {
        error = std::string ("the ") + role + " pin agrees no 16-bit stereo format: " + ksclient::statusText (status);
        close();
        return false;
    }
    const auto& wave = format.WaveFormatExt.Format;
    if (wave.nChannels != 2 || wave.wBitsPerSample != 16 || wave.nBlockAlign != 4 || wave.nSamplesPerSec < 8000 ||
        wave.nSamplesPerSec > 192000)
    {
        error = std::string ("the ") + role + " pin offered " + std::to_string (wave.nChannels) + " channels of " +
                std::to_string (wave.wBitsPerSample) + " bits at " + std::to_string (wave.nSamplesPerSec) +
                " Hz, which this engine cannot stream";
        close();
        return false;
    }

    if (auto status = machine.createPin (filter, ksclient::connection (pinId, format), pin); !NT_SUCCESS (status))
    {
        pin = 0;
        error = std::string ("cannot create the ") + role + " pin: " + ksclient::statusText (status);
        close();
        return false;
    }

    // A fresh shared block: frames of a closed pin may still be on their way back to the old one.
    auto wake = shared->wake;
    // Completions still holding the old block keep it alive, so late frames never write into this
    // one.
    shared = std::make_shared<Shared>();
    shared->wake = std::move (wake);
    // Rounded up to whole sample frames: a frame holds at least `length` of audio.
    const auto microseconds = (std::uint64_t) std::max<std::int64_t> (1, length.count());
    // At 44100 Hz and 10001 µs: 44100 × 10001 = 441044100, plus 999999 is 442044099, and dividing
    // by 1000000 gives 442 sample frames rather than 441.
    const auto lengthFrames = ((std::uint64_t) sampleRate() * microseconds + 999999u) / 1000000u;
    // Two interleaved 16-bit samples per stereo sample frame.
    const auto frameSamplesCount = (std::size_t) lengthFrames * 2;
    // At least one frame, even when inFlight is zero or negative.
    shared->frames.assign ((std::size_t) std::max (1, inFlight), std::vector<std::int16_t> (frameSamplesCount, 0));
    shared->busy.assign (shared->frames.size(), false);
    return true;
}

bool KsAudioStream::run (std::string& error)
{
    for (int i = 0; i < frameCount(); ++i)
    {
        bool idle;
        {
            std::lock_guard<std::mutex> guard (shared->lock);
            // A frame still busy from an earlier submit is skipped rather than queued twice.
            idle = !shared->busy[(std::size_t) i];
        }
        if (idle && !submit (i))
        {
            error = "the pin refused a frame";
            return false;
        }
    }
    if (auto status = ksclient::setState (machine, pin, KSSTATE_RUN); !NT_SUCCESS (status))
    {
        error = std::string ("cannot run the ") + (capture ? "capture" : "render") +
                " pin: " + ksclient::statusText (status);
        return false;
    }
    return true;
}

void KsAudioStream::close()
{
    if (pin != 0)
    {
        ksclient::setState (machine, pin, KSSTATE_STOP);
        machine.closeFile (pin);
        pin = 0;
    }
    if (filter != 0)
    {
        machine.closeFile (filter);
        filter = 0;
    }
    filterLink.clear();
}

std::span<std::int16_t> KsAudioStream::frameSamples (int frame)
{
    return shared->frames[(std::size_t) frame];
}

bool KsAudioStream::submit (int frame)
{
    // A local copy, so the completion captures this block even if open later replaces shared.
    auto block = shared;
    auto& samples = block->frames[(std::size_t) frame];
    KSSTREAM_HEADER header{};
    header.Size = sizeof (header);
    header.Data = samples.data();
    header.FrameExtent = (ULONG) (samples.size() * sizeof (std::int16_t));
    // Render frames go out full; capture frames go out empty, and the driver sets DataUsed.
    header.DataUsed = capture ? 0 : header.FrameExtent;

    auto request = std::make_shared<IoRequest>();
    request->file = pin;
    request->controlCode = capture ? IOCTL_KS_READ_STREAM : IOCTL_KS_WRITE_STREAM;
    // The header travels as the request's output; with no callerMemory set, output() is
    // hostOutput, so the driver's updated header is read back from it.
    request->hostOutput.resize (sizeof (header));
    std::memcpy (request->hostOutput.data(), &header, sizeof (header));
    request->onComplete = [block, frame, m = &machine] (IoRequest& finished, NTSTATUS status, ULONG_PTR)
    {
        KSSTREAM_HEADER returned{};
        std::memcpy (&returned, finished.hostOutput.data(), sizeof (returned));
        const auto busTime = m->busTime();
        {
            std::lock_guard<std::mutex> guard (block->lock);
            block->busy[(std::size_t) frame] = false;
            // DataUsed is clamped to FrameExtent so bytes never exceeds the frame's size.
            block->completions.push_back ({frame, status, std::min (returned.DataUsed, returned.FrameExtent), busTime});
        }
        block->wake();
    };
    {
        std::lock_guard<std::mutex> guard (block->lock);
        // Marked busy before the call, since the completion may run inside kernelDeviceIoControl
        // and clear it.
        block->busy[(std::size_t) frame] = true;
    }
    machine.kernelDeviceIoControl (request);

    // A refusal completes at once; it is among the completions then, and tells the caller now.
    std::lock_guard<std::mutex> guard (block->lock);
    // Any failed completion of this frame not yet taken counts; cancelled ones are left out
    // because closing a pin cancels its queued frames.
    for (auto& done : block->completions)
        if (done.frame == frame && !NT_SUCCESS (done.status) && done.status != STATUS_CANCELLED)
            return false;
    return true;
}

std::vector<KsAudioStream::Completion> KsAudioStream::takeCompletions()
{
    std::vector<Completion> taken;
    std::lock_guard<std::mutex> guard (shared->lock);
    // Swapping leaves the shared queue empty for the next completions.
    taken.swap (shared->completions);
    return taken;
}

int KsAudioStream::frameCount() const
{
    return (int) shared->frames.size();
}

int KsAudioStream::inFlight() const
{
    std::lock_guard<std::mutex> guard (shared->lock);
    int count = 0;
    for (bool b : shared->busy)
        count += b ? 1 : 0;
    return count;
}

} // namespace vel::host
