// One stream of the Windows audio engine on the headset's audio filter: the filter opened through
// a device interface, a format agreed by data intersection, the stream pin created with it and run,
// and a few frames of 10 ms kept in flight. Render frames carry what the engine rendered into them;
// capture frames come back with what the driver's mixer wrote.
//
// Everything but the completion runs on the audio engine's thread. The completion runs at
// DISPATCH_LEVEL on the bus clock's thread (inside the driver's mixer): it only notes the frame as
// done and wakes the engine.
#pragma once

#include "IoTarget.h"

#include <ksmedia.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace vel::host
{
class Machine;

class KsAudioStream
{
public:
    static constexpr ULONG renderPin = 0;
    static constexpr ULONG capturePin = 2;
    static constexpr int framesInFlight = 4;
    static constexpr std::chrono::microseconds frameLength{10000};

    struct Completion
    {
        int frame = 0;
        NTSTATUS status = STATUS_PENDING;
        ULONG bytes = 0;                        // what a capture frame carries
        std::chrono::microseconds busTime{};    // when the driver completed it, on the bus's clock
    };

    // `wake` is called from the completion, at DISPATCH_LEVEL: it must not block.
    KsAudioStream (Machine& machine, bool capture, std::function<void()> wake);
    ~KsAudioStream();

    // Opens the filter behind `link`, agrees the format and creates the pin (stopped). False with a
    // sentence in error, and nothing left open, when any step fails. Frames of `length` (rounded up
    // to whole sample frames), `inFlight` of them queued. The driver's mixer fills the frames at the
    // pin's leading edge with one microphone transfer at a time, and a frame shorter than that
    // transfer loses the part that fits neither it nor the next frame: frames of one transfer each
    // complete with the transfer that filled them, so their completion times say when each stretch
    // of audio reached the endpoint.
    bool open (const std::wstring& link, std::string& error, std::chrono::microseconds length = frameLength,
               int inFlight = framesInFlight);
    // Queues every idle frame (render frames as the caller filled them) and sets the pin running.
    bool run (std::string& error);
    // Closes the pin (queued frames come back cancelled) and the filter.
    void close();

    bool isOpen() const { return pin != 0; }
    int frameCount() const;
    const std::wstring& link() const { return filterLink; }
    std::uint32_t sampleRate() const { return format.WaveFormatExt.Format.nSamplesPerSec; }
    FileId filterFile() const { return filter; }
    FileId pinFile() const { return pin; }

    // Stereo samples of a frame; for render, fill before submit.
    std::span<std::int16_t> frameSamples (int frame);
    // Sends a frame to the pin; false when the pin refused it at once.
    bool submit (int frame);
    std::vector<Completion> takeCompletions();
    int inFlight() const;

private:
    struct Shared;

    Machine& machine;
    const bool capture;
    std::shared_ptr<Shared> shared;
    std::wstring filterLink;
    FileId filter = 0;
    FileId pin = 0;
    KSDATAFORMAT_WAVEFORMATEXTENSIBLE format{};
};

} // namespace vel::host
