// The Windows audio engine of the machine, for the headset's two endpoints: a render client that
// plays silence, a tone or a WAV file into the audio filter's render pin, and a capture client that
// records the capture pin into a WAV file. Both follow the filter: when a rate change replaces it,
// the old interface goes disabled, the engine closes its pins (their frames come back cancelled),
// opens the new filter and agrees the format again.
//
// One thread of the engine's own does all the streaming; the public calls hand it requests and wait
// for its answer. It starts with the first request and ends with shutdown().
#pragma once

#include "RenderSource.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace vel::host
{
class Machine;
class KsAudioStream;

class AudioEngine
{
public:
    static constexpr double longestRecordingSeconds = 3600.0;
    static constexpr unsigned volumeNode = 2;

    explicit AudioEngine (Machine& machine);
    ~AudioEngine();

    // Plays `source` on the render endpoint until stopPlaying() or the next play(). Returns once the
    // render pin runs: true with what plays and at which format in `description`, or false with a
    // sentence in error (the engine then plays nothing).
    bool play (std::unique_ptr<RenderSource> source, std::string& description, std::string& error);
    void stopPlaying();

    struct Recording
    {
        bool running = false;
        std::filesystem::path path;
        std::uint32_t sampleRate = 0;
        std::uint64_t framesWritten = 0;
        std::uint64_t framesWanted = 0;
        std::string error; // why the last recording ended early; empty when it completed
    };

    // Records the next `seconds` of the capture endpoint into a stereo 16-bit WAV file at the
    // endpoint's rate. Returns once the capture pin runs, or false with a sentence in error (a
    // recording already runs, the length is not from a millisecond to an hour, no endpoint, the file
    // cannot be created). A rate change ends the recording; the file keeps what came at the old rate.
    // A timed recording takes the endpoint in frames of one microphone transfer (the driver's
    // "usbbuf" packets of 1 ms, as it was when the recording began) and writes PATH.timing beside the
    // file: when the microphone's source began (bus time of its first sample) and, for each frame,
    // the frames recorded up to its end and the bus time the driver completed it, so that a
    // measurement can tell when each sample was spoken and when it reached the endpoint.
    bool startRecording (const std::filesystem::path& path, double seconds, std::string& error, bool timed = false);
    Recording recording() const;
    // Until no recording runs or the timeout passes; says how things stand then.
    Recording waitForRecording (std::chrono::milliseconds timeout) const;
    void stopRecording();

    // The volume node's level for every channel, in 1/256 dB; `reported` is what a get returns
    // afterwards. False with a sentence in error when there is no render endpoint, the level is
    // outside the range the node reports, or the driver refuses.
    bool setVolume (long level, long& reported, std::string& error);

    struct Status
    {
        bool rendering = false;
        std::uint32_t renderRate = 0;
        std::string source;
        bool capturing = false;
        std::uint32_t captureRate = 0;
        std::uint64_t reopened = 0; // times a stream followed a replaced filter
        std::string lastError;
    };
    Status status() const;

    // Waits until the engine thread has handled every frame that came back and looked at the
    // published filters once more. On the virtual clock nothing moves in between, so a test that
    // steps the clock and settles after each step gets the same audio every run. False when the
    // engine did not get there within the timeout.
    bool settle (std::chrono::milliseconds timeout = std::chrono::seconds (5));

    // Ends streaming, a running recording and the thread; later requests are refused.
    void shutdown();

private:
    struct Request;
    struct CaptureSession;

    void ensureThread();
    void run();
    void wake();
    bool submitAndWait (std::unique_lock<std::mutex>& guard, std::uint64_t ticket);
    void serveRender (KsAudioStream& stream);
    void serveCapture (KsAudioStream& stream);
    bool openStream (KsAudioStream& stream, bool capture, std::string& error, bool timed = false);
    void renderFrame (KsAudioStream& stream, int frame);
    void finishRecording (std::string error);

    Machine& machine;

    mutable std::mutex lock;
    mutable std::condition_variable workChanged;
    mutable std::condition_variable answered;
    std::thread thread;
    bool stopping = false;
    bool stopped = false;
    bool workPending = false;

    // Requests, under the lock. Each carries a ticket; the thread answers with the ticket it served.
    std::uint64_t nextTicket = 1;
    std::uint64_t renderTicket = 0, renderAnswered = 0;
    bool renderWanted = false;
    std::unique_ptr<RenderSource> pendingSource;
    std::uint64_t captureTicket = 0, captureAnswered = 0;
    std::unique_ptr<CaptureSession> pendingCapture;
    bool captureStopWanted = false;
    std::uint64_t settleWanted = 0, settleDone = 0;
    std::string renderAnswer, captureAnswer; // empty, or why the request failed
    std::string renderDescription;

    Recording recordingState;
    Status state;

    // The thread's own.
    std::unique_ptr<RenderSource> source;
    std::unique_ptr<CaptureSession> session;
};

} // namespace vel::host
