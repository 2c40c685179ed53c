/*
 * Plays a render source to the published render endpoint and records the capture endpoint into a
 * WAV file, on a single worker thread. Callers on any thread put a request into shared fields
 * under lock (pendingSource, pendingCapture, captureStopWanted, settleWanted), stamp it with a
 * ticket from nextTicket and wait on answered until the worker copies that ticket into the
 * matching answered field. Each pass of run takes the pending work under the lock, does all stream
 * work unlocked, then relocks to publish answers and status. A stream whose filter interface is
 * disabled, or whose transfer fails, is closed and opened again on a later pass. The thread starts
 * on the first request; shutdown, also run by the destructor, joins it and marks the engine
 * stopped.
 */
#include "AudioEngine.h"
#include "KsAudioStream.h"
#include "KsClient.h"
#include "Machine.h"

#include <WavFile.h>

#include <cmath>
#include <cstdio>
#include <optional>
#include <utility>
#include <vector>
#include <pthread.h>

namespace vel::host
{
namespace
{
// With no request the worker still wakes this often, so a filter that vanishes is noticed even
// when no completion arrives.
constexpr std::chrono::milliseconds pollInterval{20}; // how soon a replaced filter is noticed
// How long play, startRecording and stopRecording wait; after a timeout the request still sits
// pending and may be carried out later.
constexpr std::chrono::seconds answerTimeout{10};

std::string formatText (std::uint32_t rate)
{
    // Only the rate comes from the stream; the sample format in the text is fixed.
    return std::to_string (rate) + " Hz, 16-bit stereo";
}
} // namespace

// One recording: held in pendingCapture until the worker accepts it, then owned by the worker as
// session.
struct AudioEngine::CaptureSession
{
    std::filesystem::path path;
    double seconds = 0;
    std::uint32_t sampleRate = 0;
    // seconds × sampleRate rounded and at least 1: 0.5 s at 48000 Hz gives 24000.
    std::uint64_t framesWanted = 0;
    std::uint64_t framesWritten = 0;
    usb::WavWriter writer;
    bool timed = false;
    std::vector<std::pair<std::uint64_t, std::chrono::microseconds>> frameTimes; // frames so far, bus time
};

namespace
{
// Frames queued at once for a timed recording; with one-packet transfers of 1 ms each, that is 64
// ms of audio.
constexpr int timedFramesInFlight = 64;

bool writeTiming (const std::filesystem::path& recording, const std::optional<std::chrono::microseconds>& heardFrom,
                  const std::vector<std::pair<std::uint64_t, std::chrono::microseconds>>& frameTimes)
{
    // The file sits beside the recording with ".timing" appended to the whole name: take.wav gives
    // take.wav.timing.
    auto path = recording;
    path += ".timing";
    std::FILE* out = std::fopen (path.c_str(), "w");
    if (out == nullptr)
        return false;
    // An unknown start still writes the line, so the file always holds this header.
    std::fprintf (out, "# bus times in microseconds\nmicrophone-heard-from %s\n",
                  heardFrom ? std::to_string (heardFrom->count()).c_str() : "unknown");
    for (const auto& [frames, time] : frameTimes)
        std::fprintf (out, "frames %llu at %lld\n", (unsigned long long) frames, (long long) time.count());
    // fclose can fail on the final flush, so its result decides success.
    return std::fclose (out) == 0;
}
} // namespace

AudioEngine::AudioEngine (Machine& m) : machine (m) {}

// The thread is joined here before the members it uses are destroyed.
AudioEngine::~AudioEngine()
{
    shutdown();
}

//==============================================================================
// Requests (any thread)
void AudioEngine::ensureThread()
{
    // Callers hold the lock. Once shutdown has run, stopped stays true and no thread is started
    // again.
    if (!thread.joinable() && !stopped)
        thread = std::thread ([this] {
            pthread_setname_np (pthread_self(), "audio-engine");
            run();
        });
}

// Also the streams' completion callback; the flag lets the worker's wait return, and the notify
// comes after the lock is released.
void AudioEngine::wake()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        workPending = true;
    }
    workChanged.notify_one();
}

bool AudioEngine::play (std::unique_ptr<RenderSource> newSource, std::string& description, std::string& error)
{
    std::unique_lock<std::mutex> guard (lock);
    // stopping is set before the join in shutdown, so a request arriving then is refused instead
    // of waiting on a thread that is leaving.
    if (stopped || stopping)
    {
        error = "the audio engine has shut down";
        return false;
    }
    ensureThread();
    // A null source asks the worker to stop playing.
    renderWanted = newSource != nullptr;
    pendingSource = std::move (newSource);
    // One counter serves all requests, and waiters accept any answer at or past their ticket: if
    // play A gets 5 and play B gets 6 before the worker runs, the worker takes B, answers 6, and
    // both callers read B's result.
    const auto ticket = renderTicket = nextTicket++;
    workPending = true;
    workChanged.notify_one();
    if (!answered.wait_for (guard, answerTimeout, [&] { return renderAnswered >= ticket || stopped; }))
    {
        error = "the audio engine did not answer";
        return false;
    }
    // The wait ended because shutdown set stopped, not because of an answer.
    if (renderAnswered < ticket)
    {
        error = "the audio engine has shut down";
        return false;
    }
    error = renderAnswer;
    description = renderDescription;
    return error.empty();
}

// A null source; the outcome is discarded.
void AudioEngine::stopPlaying()
{
    std::string ignored, description;
    play (nullptr, description, ignored);
}

bool AudioEngine::startRecording (const std::filesystem::path& path, double seconds, std::string& error, bool timed)
{
    // Written as a negated range so that NaN is refused as well.
    if (!(seconds >= 0.001 && seconds <= longestRecordingSeconds))
    {
        error = "a recording must last from a millisecond to an hour";
        return false;
    }
    std::unique_lock<std::mutex> guard (lock);
    if (stopped || stopping)
    {
        error = "the audio engine has shut down";
        return false;
    }
    // One recording at a time, counting one accepted but not yet taken up by the worker.
    if (recordingState.running || pendingCapture != nullptr)
    {
        error =
            "a capture recording to " + recordingState.path.string() + " already runs; wait for it or stop it first";
        return false;
    }
    ensureThread();
    pendingCapture = std::make_unique<CaptureSession>();
    pendingCapture->path = path;
    pendingCapture->seconds = seconds;
    pendingCapture->timed = timed;
    const auto ticket = captureTicket = nextTicket++;
    workPending = true;
    workChanged.notify_one();
    // Unlike play, an engine that shut down during the wait is reported as not answering.
    if (!answered.wait_for (guard, answerTimeout, [&] { return captureAnswered >= ticket || stopped; }) ||
        captureAnswered < ticket)
    {
        error = "the audio engine did not answer";
        return false;
    }
    error = captureAnswer;
    return error.empty();
}

AudioEngine::Recording AudioEngine::recording() const
{
    std::lock_guard<std::mutex> guard (lock);
    return recordingState;
}

AudioEngine::Recording AudioEngine::waitForRecording (std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> guard (lock);
    // Waits until no recording runs or is pending; on timeout the state is returned as it stands.
    answered.wait_for (guard, timeout, [&] { return !recordingState.running && pendingCapture == nullptr; });
    return recordingState;
}

void AudioEngine::stopRecording()
{
    std::unique_lock<std::mutex> guard (lock);
    // Without a running recording this does nothing; the worker turns the flag into
    // finishRecording ("stopped before its end").
    if (!recordingState.running || !thread.joinable())
        return;
    captureStopWanted = true;
    workPending = true;
    workChanged.notify_one();
    answered.wait_for (guard, answerTimeout, [&] { return !recordingState.running || stopped; });
}

AudioEngine::Status AudioEngine::status() const
{
    std::lock_guard<std::mutex> guard (lock);
    return state;
}

// Waits for a pass that began after this call: a pass reads settleWanted at its start and copies
// that into settleDone at its end, so with settleWanted raised from 3 to 4 a pass already running
// only sets 3 and the next one sets 4.
bool AudioEngine::settle (std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> guard (lock);
    // With no thread there is nothing pending, so this settles at once.
    if (!thread.joinable() || stopped)
        return true;
    const auto ticket = ++settleWanted;
    workPending = true;
    workChanged.notify_one();
    return answered.wait_for (guard, timeout, [&] { return settleDone >= ticket || stopped; });
}

// The join happens outside the lock, since the worker needs the lock to reach its exit; stopped
// then releases every waiter.
void AudioEngine::shutdown()
{
    {
        std::lock_guard<std::mutex> guard (lock);
        stopping = true;
        workChanged.notify_one();
    }
    if (thread.joinable())
        thread.join();
    std::lock_guard<std::mutex> guard (lock);
    stopped = true;
    answered.notify_all();
}

// Runs on the caller's thread, not the worker; it opens its own handle to the render filter and
// closes it after every outcome past a successful open.
bool AudioEngine::setVolume (long level, long& reported, std::string& error)
{
    const auto link = ksclient::audioFilterInterface (KSCATEGORY_RENDER);
    if (!link)
    {
        error = "no render endpoint is published: is a headset plugged in and started?";
        return false;
    }
    FileId filter = 0;
    if (auto status = machine.createFile (*link, filter); !NT_SUCCESS (status))
    {
        error = "cannot open the render endpoint's audio filter: " + ksclient::statusText (status);
        return false;
    }

    bool ok = false;
    LONG minimum = 0, maximum = 0;
    // The range is read first so an out-of-range level is refused before the driver sees it; by
    // the message's unit, -2560 is -10 dB.
    if (auto status = ksclient::volumeRange (machine, filter, volumeNode, minimum, maximum); !NT_SUCCESS (status))
        error = "the volume node does not say its range: " + ksclient::statusText (status);
    else if (level < minimum || level > maximum)
        error = "the volume node takes levels from " + std::to_string (minimum) + " to " + std::to_string (maximum) +
                " (1/256 dB); " + std::to_string (level) + " is outside";
    else
    {
        // Windows sets every channel; the node keeps one value for all of them.
        NTSTATUS status = STATUS_SUCCESS;
        // Stops at the first channel the driver refuses.
        for (LONG channel = 0; channel < 2 && NT_SUCCESS (status); ++channel)
            status = ksclient::setVolumeLevel (machine, filter, volumeNode, channel, (LONG) level);
        // Reads back channel 0 only, since the node keeps one value for all channels.
        LONG now = 0;
        if (!NT_SUCCESS (status))
            error = "the driver refused the volume level: " + ksclient::statusText (status);
        else if (status = ksclient::getVolumeLevel (machine, filter, volumeNode, 0, now); !NT_SUCCESS (status))
            error = "the driver did not report the volume level: " + ksclient::statusText (status);
        else
        {
            reported = now;
            ok = true;
        }
    }
    machine.closeFile (filter);
    return ok;
}

//==============================================================================
// The engine's thread
bool AudioEngine::openStream (KsAudioStream& stream, bool capture, std::string& error, bool timed)
{
    // On failure the stream is left closed: when run fails the stream just opened is closed again.
    const auto link = ksclient::audioFilterInterface (capture ? KSCATEGORY_CAPTURE : KSCATEGORY_RENDER);
    if (!link)
    {
        error = std::string ("no ") + (capture ? "capture" : "render") +
                " endpoint is published: is a headset plugged in and started?";
        return false;
    }
    // A timed recording's frames are one microphone transfer long (a full-speed packet is 1 ms), so
    // that each completes with the transfer that carried its audio; a microphone that does not
    // stream yet leaves the usual frames.
    const auto packets = machine.microphonePacketsPerTransfer();
    // Only a timed recording with a streaming microphone gets frames sized to the transfer;
    // otherwise stream.open picks its own frames.
    const auto opened = timed && packets > 0
                            ? stream.open (*link, error, std::chrono::milliseconds (packets), timedFramesInFlight)
                            : stream.open (*link, error);
    if (!opened)
        return false;
    // All render frames are filled before run, so the first transfers carry the source's audio.
    if (!capture)
        for (int i = 0; i < stream.frameCount(); ++i)
            renderFrame (stream, i);
    if (!stream.run (error))
    {
        stream.close();
        return false;
    }
    return true;
}

// Without a source the frame is silence, so frames submitted after playing stops carry zeros.
void AudioEngine::renderFrame (KsAudioStream& stream, int frame)
{
    auto samples = stream.frameSamples (frame);
    if (source != nullptr)
        source->render (samples, stream.sampleRate());
    else
        std::fill (samples.begin(), samples.end(), 0);
}

void AudioEngine::serveRender (KsAudioStream& stream)
{
    std::string error;
    // A disabled interface means the filter was withdrawn: the stream and its completions are
    // dropped and it is opened again just below, on whatever filter is published now.
    if (stream.isOpen() && !ksclient::interfaceEnabled (stream.link()))
    {
        stream.close();
        stream.takeCompletions();
        std::lock_guard<std::mutex> guard (lock);
        ++state.reopened;
    }
    if (!stream.isOpen())
    {
        // A failed open is kept in lastError and tried again on the next pass, at least every
        // pollInterval.
        if (!openStream (stream, false, error))
        {
            std::lock_guard<std::mutex> guard (lock);
            state.lastError = error;
        }
        return;
    }

    bool broken = false;
    // Each completed frame is refilled and resubmitted at once, keeping the same number queued; a
    // cancelled frame from closing is neither resubmitted nor counted as broken.
    for (auto& done : stream.takeCompletions())
    {
        if (NT_SUCCESS (done.status))
        {
            renderFrame (stream, done.frame);
            broken = broken || !stream.submit (done.frame);
        }
        else if (done.status != STATUS_CANCELLED)
            broken = true;
    }
    if (broken)
    {
        // Opened again on the next pass, on whatever filter is published then.
        stream.close();
        // Emptying the completions after close means the next open starts with none left over.
        stream.takeCompletions();
    }
}

// Does nothing without a session, so several calls in one pass are harmless. A failed timing file
// sets the error only when no other was given.
void AudioEngine::finishRecording (std::string error)
{
    if (session == nullptr)
        return;
    session->writer.close();
    if (session->timed)
    {
        std::optional<std::chrono::microseconds> heardFrom;
        if (auto device = machine.headset())
            heardFrom = device->microphoneSourceHeardFrom();
        if (!writeTiming (session->path, heardFrom, session->frameTimes) && error.empty())
            error = "cannot write the timing beside " + session->path.string();
    }
    // session is touched only on the worker thread; recordingState is what other threads read, so
    // only it needs the lock.
    session.reset();
    {
        std::lock_guard<std::mutex> guard (lock);
        recordingState.running = false;
        recordingState.error = std::move (error);
    }
    // Wakes waitForRecording and stopRecording, whose predicates read recordingState.running.
    answered.notify_all();
}

void AudioEngine::serveCapture (KsAudioStream& stream)
{
    // Whatever comes back belongs to the stream's rate, which is the recording's.
    auto keep = [&] (const std::vector<KsAudioStream::Completion>& completions, bool resubmit)
    {
        bool broken = false;
        for (auto& done : completions)
        {
            // A frame is 4 bytes, two 16-bit channels, so fewer than 4 bytes hold no whole frame.
            if (session != nullptr && done.bytes >= 4)
            {
                // Clipped to what is still wanted: with 24000 wanted, 23980 written and 48 frames
                // arriving, only 20 are written, as 40 samples.
                const auto frames =
                    std::min<std::uint64_t> (done.bytes / 4, session->framesWanted - session->framesWritten);
                auto samples = stream.frameSamples (done.frame).first ((std::size_t) frames * 2);
                if (!session->writer.write (samples))
                {
                    finishRecording ("cannot write " + session->path.string() + " (is the disk full?)");
                    // A failed write ends the recording; with session now null this frame is not
                    // resubmitted.
                    continue;
                }
                session->framesWritten += frames;
                if (session->timed)
                    session->frameTimes.emplace_back (session->framesWritten, done.busTime);
                {
                    std::lock_guard<std::mutex> guard (lock);
                    recordingState.framesWritten = session->framesWritten;
                }
                // Reaching the target ends the recording at once; later completions in the batch
                // are neither written nor resubmitted, and the stream is closed at the end of
                // serveCapture.
                if (session->framesWritten >= session->framesWanted)
                    finishRecording ({});
            }
            // resubmit is false after a close: audio already captured still reaches the file, but
            // nothing is queued again.
            if (!resubmit)
                continue;
            if (NT_SUCCESS (done.status))
                broken = broken || (session != nullptr && !stream.submit (done.frame));
            else if (done.status != STATUS_CANCELLED)
                broken = true;
        }
        return broken;
    };

    // As for render, a withdrawn filter is dropped, but what had completed is still written.
    if (stream.isOpen() && !ksclient::interfaceEnabled (stream.link()))
    {
        stream.close();
        keep (stream.takeCompletions(), false);
        std::lock_guard<std::mutex> guard (lock);
        ++state.reopened;
    }
    // With no recording the endpoint is released.
    if (session == nullptr)
    {
        if (stream.isOpen())
        {
            stream.close();
            stream.takeCompletions();
        }
        return;
    }
    if (!stream.isOpen())
    {
        std::string error;
        if (!openStream (stream, true, error, session->timed))
        {
            std::lock_guard<std::mutex> guard (lock);
            state.lastError = error;
            return;
        }
        // A reopened endpoint at another rate cannot continue the same WAV file, so the recording
        // ends with the frames it has.
        if (stream.sampleRate() != session->sampleRate)
        {
            finishRecording ("the capture endpoint changed to " + std::to_string (stream.sampleRate()) +
                             " Hz; the recording keeps " + std::to_string (session->framesWritten) + " frames at " +
                             std::to_string (session->sampleRate) + " Hz");
            stream.close();
            stream.takeCompletions();
            return;
        }
    }

    // A broken batch closes the stream, and what closing returns is still written to the file.
    if (keep (stream.takeCompletions(), true))
    {
        stream.close();
        keep (stream.takeCompletions(), false);
    }
    // The recording ended during this pass, so the endpoint is released.
    if (session == nullptr)
    {
        stream.close();
        stream.takeCompletions();
    }
}

// Both streams live on this thread and call wake when a transfer completes. The lock is held
// except during the unlocked stream work of each pass.
void AudioEngine::run()
{
    KsAudioStream render (machine, false, [this] { wake(); });
    KsAudioStream capture (machine, true, [this] { wake(); });

    std::unique_lock<std::mutex> guard (lock);
    for (;;)
    {
        // Returns on a request, on stopping, or after pollInterval, for the withdrawn-filter
        // check.
        workChanged.wait_for (guard, pollInterval, [&] { return workPending || stopping; });
        if (stopping)
            break;
        workPending = false;
        // Read before any work, so a settle waiter is satisfied only by a pass that began after
        // its request.
        const auto settleTicket = settleWanted;

        const auto renderServing = renderTicket;
        // A render request is pending when the latest ticket differs from the last one answered.
        const bool renderRequest = renderServing != renderAnswered;
        const bool renderOn = renderWanted;
        // Pending objects are moved out under the lock; a request that arrives during the unlocked
        // work fills them again for the next pass.
        auto incoming = std::move (pendingSource);
        const auto captureServing = captureTicket;
        auto incomingSession = std::move (pendingCapture);
        // Reads and clears the stop request in one step.
        const bool stopCapture = std::exchange (captureStopWanted, false);
        guard.unlock();

        // Render: a new source replaces the old at once; a first one opens the endpoint.
        std::string renderError, description;
        if (renderRequest)
        {
            // Stopping drops the old source; a new one replaces the old at once with no reopen
            // when the endpoint is already open.
            source = renderOn ? std::move (incoming) : nullptr;
            // If the endpoint cannot open, the source is dropped and the failure answers the
            // request.
            if (source != nullptr && !render.isOpen() && !openStream (render, false, renderError))
                source.reset();
            if (source != nullptr)
                description =
                    source->description() + " on the render endpoint (" + formatText (render.sampleRate()) + ")";
        }
        // Render is served every pass while a source exists; without one the endpoint is released.
        if (source != nullptr)
            serveRender (render);
        else if (render.isOpen())
        {
            render.close();
            render.takeCompletions();
        }

        // Capture: a recording opens the endpoint and holds it until it ends.
        std::string captureError;
        // A stop ends the running session before any new one is considered.
        if (stopCapture)
            finishRecording ("stopped before its end");
        // Each failing branch leaves captureError set; after a failed open nothing more is needed,
        // since openStream leaves the stream closed.
        if (incomingSession != nullptr)
        {
            if (session != nullptr)
                captureError = "a capture recording already runs";
            else if (!capture.isOpen() && !openStream (capture, true, captureError, incomingSession->timed))
            {
            }
            else if (incomingSession->sampleRate = capture.sampleRate(); !incomingSession->writer.open (
                         incomingSession->path, incomingSession->sampleRate, 2, captureError))
            {
                // The writer could not open, so the endpoint opened for it is released.
                capture.close();
                capture.takeCompletions();
            }
            else
            {
                // Rounded to whole frames and never zero, so a recording always ends once its
                // first data arrives.
                incomingSession->framesWanted =
                    (std::uint64_t) std::llround (incomingSession->seconds * incomingSession->sampleRate);
                if (incomingSession->framesWanted == 0)
                    incomingSession->framesWanted = 1;
                std::lock_guard<std::mutex> stateGuard (lock);
                // Published under the lock before the session is taken, so waiters see running at
                // once.
                recordingState = {true, incomingSession->path,         incomingSession->sampleRate,
                                  0,    incomingSession->framesWanted, {}};
                session = std::move (incomingSession);
            }
        }
        // Served every pass, to feed a session or release an idle endpoint.
        serveCapture (capture);

        guard.lock();
        // Only the tickets read at the start of this pass are answered; newer requests wait for
        // the next pass.
        if (renderRequest)
        {
            renderAnswered = renderServing;
            renderAnswer = renderError;
            renderDescription = description;
        }
        // Same for capture: only a ticket this pass took gets an answer.
        if (captureServing != captureAnswered)
        {
            captureAnswered = captureServing;
            captureAnswer = captureError;
        }
        state.rendering = render.isOpen();
        state.renderRate = render.isOpen() ? render.sampleRate() : 0;
        state.source = source != nullptr ? source->description() : "";
        state.capturing = capture.isOpen();
        state.captureRate = capture.isOpen() ? capture.sampleRate() : 0;
        // Every pass, even one with no request, counts for settle.
        settleDone = settleTicket;
        answered.notify_all();
    }
    guard.unlock();

    // Whatever recording runs ends with this error, which its waiters then read.
    render.close();
    capture.close();
    finishRecording ("the host shut down");
    // The source is released on the worker thread, like every other use of it.
    source.reset();
}

} // namespace vel::host
