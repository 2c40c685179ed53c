// asioprobe: an ASIO host over the headset's in-process driver object.
//   asioprobe [--system-dir DIR] info
//   asioprobe [--system-dir DIR] run --seconds S [--gain G] [--record PATH]
// run copies inputs 0-3 to outputs 0-3 times G, optionally records inputs 0-3, and answers a reset
// request as a host does: it disposes everything, makes the driver object anew and goes on. The
// recording is written as it goes, one file per sample rate; an interrupt (Ctrl-C) or SIGTERM ends
// the run early and keeps what was recorded.
#include "Recorder.h"

#include <FactoryTemplate.h>
#include <iasio.h>
#include <velplatform.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace vel::devicelink;
using namespace std::chrono_literals;

namespace
{
// Exit codes: 64 for a malformed command line and 2 when no driver object can be opened; run uses
// 1 for every other failure.
constexpr int exitUsage = 64;
constexpr int exitNoHeadset = 2;
// Used for both halves of Stream::infos (inputs, then outputs) and as the interleave width of the
// recording.
constexpr int probeChannels = 4;

// Filled by main: seconds stays 0 until --seconds passes its range check, and an empty recordPath
// means run records nothing.
struct Options
{
    std::string command;
    double seconds = 0;
    double gain = 1.0;
    std::string recordPath;
};

//==============================================================================
// The host's side of the callbacks; the driver calls them without a context, so they use these.

struct Stream
{
    // The first probeChannels entries are inputs 0-3 and the next are outputs 0-3, both set by
    // startStreaming; buffers[index] is the half the driver hands to bufferSwitch.
    ASIOBufferInfo infos[2 * probeChannels]{};
    long frames = 0;
    float gain = 1.0f;
    // Counted on the driver's thread for every period and read once by run at the end.
    std::atomic<long> switches{0};
    // Set by asioMessage and cleared by run with exchange(false), so each request leads to one
    // restart of the driver.
    std::atomic<bool> resetRequested{false};
    std::unique_ptr<vel::asioprobe::Recorder> recorder; // made before streaming starts
    std::atomic<bool> recording{false};                 // cleared when the file cannot take more
    std::vector<std::int16_t> period;                   // one interleaved period, made up front
};

// One global because the callbacks receive no context; it outlives and is reused across every
// re-opened driver object.
Stream stream;
// Written only by onInterrupt and polled in run's loop conditions.
volatile std::sig_atomic_t interrupted = 0;
// Set by the driver's reset request, so that the main thread, which otherwise sleeps, answers it at once.
HANDLE resetEvent = nullptr;

// Only sets the flag; run's loop sees it within one wait step of at most 100 ms.
void onInterrupt (int)
{
    interrupted = 1;
}

// Runs on the driver's thread for each period. Each output is its input times the gain, rounded
// and clamped: with gain 1.5, a sample of 30000 gives 45000, stored as 32767, and -30000 gives
// -32768.
void bufferSwitch (long index, ASIOBool)
{
    const long n = stream.frames;
    for (int c = 0; c < probeChannels; ++c)
    {
        const auto* in = static_cast<const std::int16_t*> (stream.infos[c].buffers[index]);
        auto* out = static_cast<std::int16_t*> (stream.infos[probeChannels + c].buffers[index]);
        for (long i = 0; i < n; ++i)
            out[i] = (std::int16_t) std::clamp (std::lround (in[i] * stream.gain), -32768L, 32767L);
    }
    // The size check skips recording a period longer than the 3840 frames that period was sized
    // for. Frame i of channel c goes to i*4+c, and push hands the interleaved period to the
    // recorder, which the main thread's drain writes out.
    if (stream.recording.load (std::memory_order_relaxed) && (std::size_t) (n * probeChannels) <= stream.period.size())
    {
        for (long i = 0; i < n; ++i)
            for (int c = 0; c < probeChannels; ++c)
                stream.period[(std::size_t) (i * probeChannels + c)] =
                    static_cast<const std::int16_t*> (stream.infos[c].buffers[index])[i];
        stream.recorder->push (std::span<const std::int16_t> (stream.period.data(), (std::size_t) (n * probeChannels)));
    }
    stream.switches.fetch_add (1);
}

// Does nothing; run reads the rate again only after a reset has re-opened the driver.
void sampleRateDidChange (ASIOSampleRate) {}

// Claims support only for the reset request and the engine version; a reset sets the flag and
// wakes the main thread, and any other selector answers 0.
long asioMessage (long selector, long value, void*, double*)
{
    switch (selector)
    {
        case kAsioSelectorSupported:
            return value == kAsioResetRequest || value == kAsioEngineVersion ? 1 : 0;
        case kAsioEngineVersion:
            return 2;
        case kAsioResetRequest:
            stream.resetRequested = true;
            if (resetEvent != nullptr)
                SetEvent (resetEvent);
            return 1;
        default:
            return 0;
    }
}

// The time-info variant of the buffer switch is left null, so audio is handled only in
// bufferSwitch.
ASIOCallbacks callbacks{bufferSwitch, sampleRateDidChange, asioMessage, nullptr};

//==============================================================================

IASIO* createDriver()
{
    // The factory is released whether or not CreateInstance succeeded; any failure yields nullptr.
    IClassFactory* factory = nullptr;
    if (FAILED (getClassObject (CLSID_VelTaroAsio, IID_IClassFactory, reinterpret_cast<void**> (&factory))))
        return nullptr;
    IASIO* driver = nullptr;
    const HRESULT result = factory->CreateInstance (nullptr, CLSID_VelTaroAsio, reinterpret_cast<void**> (&driver));
    factory->Release();
    return SUCCEEDED (result) ? driver : nullptr;
}

// A driver object that is initialised, or nullptr (and nothing left over).
IASIO* openDriver()
{
    IASIO* driver = createDriver();
    // A driver whose init fails is released here, so the caller holds either an initialised driver
    // or nothing.
    if (driver != nullptr && driver->init (nullptr) == ASIOFalse)
    {
        driver->Release();
        driver = nullptr;
    }
    return driver;
}

bool startStreaming (IASIO* driver)
{
    // Inputs take isInput true and outputs false, each on channel c; the buffer pointers are
    // filled in by createBuffers.
    for (int c = 0; c < probeChannels; ++c)
    {
        stream.infos[c] = {ASIOTrue, c, {nullptr, nullptr}};
        stream.infos[probeChannels + c] = {ASIOFalse, c, {nullptr, nullptr}};
    }
    long minSize = 0, maxSize = 0, preferred = 0, granularity = 0;
    driver->getBufferSize (&minSize, &maxSize, &preferred, &granularity);
    // The preferred size is both the buffer size requested and the period length bufferSwitch
    // loops over.
    stream.frames = preferred;
    // The && means start is tried only after createBuffers succeeded; on false the caller's
    // closeDriver stops and disposes anyway.
    return driver->createBuffers (stream.infos, 2 * probeChannels, preferred, &callbacks) == ASE_OK &&
           driver->start() == ASE_OK;
}

// Stops before disposing so no switch runs on freed buffers, and nulls the reference, so a second
// call (run's final one after a failed restart) does nothing.
void closeDriver (IASIO*& driver)
{
    if (driver == nullptr)
        return;
    driver->stop();
    driver->disposeBuffers();
    driver->Release();
    driver = nullptr;
}

void noHeadset()
{
    std::fprintf (stderr, "asioprobe: no Vel Taro headset answers: start `velhost serve` (or plug the headset in) "
                          "and try again.\n");
}

// No buffers are made here, so Release alone undoes openDriver.
int info()
{
    IASIO* driver = openDriver();
    if (driver == nullptr)
    {
        noHeadset();
        return exitNoHeadset;
    }
    char name[64]{};
    driver->getDriverName (name);
    long inputs = 0, outputs = 0, minSize = 0, maxSize = 0, preferred = 0, granularity = 0, inLatency = 0,
         outLatency = 0;
    ASIOSampleRate rate = 0;
    driver->getChannels (&inputs, &outputs);
    driver->getSampleRate (&rate);
    driver->getBufferSize (&minSize, &maxSize, &preferred, &granularity);
    driver->getLatencies (&inLatency, &outLatency);
    std::printf ("driver: %s\nversion: %ld\ninputs: %ld\noutputs: %ld\nsample rate: %.0f\nbuffer size: %ld\n"
                 "input latency: %ld\noutput latency: %ld\n",
                 name, driver->getDriverVersion(), inputs, outputs, rate, preferred, inLatency, outLatency);
    driver->Release();
    return 0;
}

// Order matters: the recorder and its first file exist before streaming starts, since bufferSwitch
// pushes as soon as recording is set and the driver is started.
int run (const Options& options)
{
    IASIO* driver = openDriver();
    if (driver == nullptr)
    {
        noHeadset();
        return exitNoHeadset;
    }
    ASIOSampleRate rate = 0;
    driver->getSampleRate (&rate);

    // An auto-reset event, so one SetEvent wakes one wait; if creation fails resetEvent stays null
    // and the loop just sleeps.
    resetEvent = CreateEventW (nullptr, FALSE, FALSE, nullptr);
    stream.gain = (float) options.gain;
    // Allocated up front so bufferSwitch never allocates.
    stream.period.assign ((std::size_t) 3840 * probeChannels, 0);
    std::string recordError;
    if (!options.recordPath.empty())
    {
        stream.recorder = std::make_unique<vel::asioprobe::Recorder> (options.recordPath, probeChannels);
        // Streaming has not started, so Release is all the driver needs here.
        if (!stream.recorder->beginRate ((int) rate, recordError))
        {
            std::fprintf (stderr, "asioprobe: %s\n", recordError.c_str());
            driver->Release();
            return 1;
        }
        stream.recording = true;
    }
    // The recording stops where it is and keeps what it holds; the run goes on.
    bool recordingBroken = false;
    // Clearing recording stops bufferSwitch pushing and the loop draining; recordingBroken makes
    // the exit code 1 and keeps finish's later error from being printed a second time.
    auto recordingFailed = [&]
    {
        std::fprintf (stderr, "asioprobe: %s The recording stops here.\n", recordError.c_str());
        stream.recording = false;
        recordingBroken = true;
    };

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    if (!startStreaming (driver))
    {
        std::fprintf (stderr, "asioprobe: the driver refused to stream; check `velctl status`.\n");
        closeDriver (driver);
        return 1;
    }

    long resets = 0;
    bool lost = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double> (options.seconds);
    while (std::chrono::steady_clock::now() < deadline && interrupted == 0)
    {
        // The main thread sleeps until a reset request, the end of the run or, while recording, the
        // next drain of the recorder's ring. An interrupt is seen within the longer step; a signal
        // handler may not set an event.
        const auto step = stream.recording ? 10ms : 100ms;
        // With 37 ms left and a 100 ms step the wait is 37 ms; once the deadline has passed, left
        // is negative and the wait is 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds> (deadline - std::chrono::steady_clock::now());
        const auto wait = std::chrono::milliseconds (std::clamp<long long> (left.count(), 0, step.count()));
        // A timeout and a signalled event both go on at once; only WAIT_FAILED falls back to a
        // plain sleep of the same length.
        if (resetEvent == nullptr || WaitForSingleObject (resetEvent, (DWORD) wait.count()) == WAIT_FAILED)
            std::this_thread::sleep_for (wait);
        if (stream.recording && !stream.recorder->drain (recordError))
            recordingFailed();
        // Requests that arrive during a restart stay set and are answered on the next pass.
        if (!stream.resetRequested.exchange (false))
            continue;

        // As a host does: everything goes, the driver comes back with whatever the headset now says.
        ++resets;
        // The old object is fully disposed before a new one is made; re-opening is retried every
        // 100 ms until it works, the deadline passes or an interrupt arrives.
        closeDriver (driver);
        while (driver == nullptr && std::chrono::steady_clock::now() < deadline && interrupted == 0)
        {
            driver = openDriver();
            if (driver == nullptr)
                std::this_thread::sleep_for (100ms);
        }
        if (driver == nullptr)
        {
            lost = true;
            break;
        }
        // The re-made driver may report another rate; beginRate runs while nothing streams, so
        // bufferSwitch never pushes while files change.
        driver->getSampleRate (&rate);
        // Nothing streams now: a new rate finishes the file and begins the next.
        if (stream.recording && !stream.recorder->beginRate ((int) rate, recordError))
            recordingFailed();
        if (!startStreaming (driver))
        {
            closeDriver (driver);
            lost = true;
            break;
        }
    }
    // Driver is null here if a restart failed, which makes this call a no-op.
    closeDriver (driver);

    if (stream.recorder != nullptr)
    {
        // finish's error is printed only when no earlier recording failure was already reported.
        if (!stream.recorder->finish (recordError) && !recordingBroken)
        {
            std::fprintf (stderr, "asioprobe: %s\n", recordError.c_str());
            recordingBroken = true;
        }
        for (const auto& file : stream.recorder->files())
            std::printf ("recorded %s: %llu frames at %d Hz\n", file.path.string().c_str(),
                         (unsigned long long) file.frames, file.sampleRate);
        if (const auto dropped = stream.recorder->droppedFrames(); dropped > 0)
            std::fprintf (stderr, "asioprobe: %llu frames could not be written in time and are missing.\n",
                          (unsigned long long) dropped);
    }

    std::printf ("switches=%ld resets=%ld\n", stream.switches.load(), resets);
    if (lost)
        std::fprintf (stderr, "asioprobe: the headset did not come back after a reset.\n");
    // 1 when the headset was lost or the recording broke, else 0.
    return lost || recordingBroken ? 1 : 0;
}

// An empty problem prints only the usage, as for -h.
int usage (const std::string& problem)
{
    if (!problem.empty())
        std::fprintf (stderr, "asioprobe: %s\n", problem.c_str());
    std::fprintf (stderr, "usage: asioprobe [--system-dir DIR] info\n"
                          "       asioprobe [--system-dir DIR] run --seconds S [--gain G] [--record PATH]\n");
    return exitUsage;
}

// strtod must consume the whole text: "2.5" passes, "2.5s" stops at 's' and fails, "" fails, and
// "inf" or "nan" are turned away by isfinite.
bool parseNumber (const std::string& text, double& value)
{
    char* end = nullptr;
    value = std::strtod (text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == 0 && std::isfinite (value);
}
} // namespace

// Options may come in any order; the first word not starting with '-' is the command and a second
// such word is an error.
int main (int argc, char** argv)
{
    Options options;
    bool haveSeconds = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i];
        // Takes the following argument and advances i so the loop skips it; false when nothing
        // follows.
        auto next = [&] (std::string& into)
        {
            if (i + 1 >= argc)
                return false;
            into = argv[++i];
            return true;
        };
        std::string value;
        if (argument == "--system-dir")
        {
            if (!next (value) || value.empty())
                return usage ("--system-dir needs a folder");
            // Applied at once, before the command runs.
            VelSetSystemFolder (value.c_str());
        }
        else if (argument == "--seconds")
        {
            // Accepts (0, 3600]: 0 is rejected, 3600 is accepted.
            if (!next (value) || !parseNumber (value, options.seconds) || options.seconds <= 0 ||
                options.seconds > 3600)
                return usage ("--seconds needs a number of seconds between 0 and 3600");
            haveSeconds = true;
        }
        else if (argument == "--gain")
        {
            // Inclusive range: 0 silences the outputs and 16 is still allowed.
            if (!next (value) || !parseNumber (value, options.gain) || options.gain < 0 || options.gain > 16)
                return usage ("--gain needs a factor between 0 and 16");
        }
        else if (argument == "--record")
        {
            if (!next (options.recordPath) || options.recordPath.empty())
                return usage ("--record needs a file name");
        }
        else if (argument == "-h" || argument == "--help")
            return usage ("");
        else if (!argument.empty() && argument[0] == '-')
            return usage ("unknown option '" + argument + "'");
        else if (options.command.empty())
            options.command = argument;
        else
            return usage ("unexpected argument '" + argument + "'");
    }

    if (options.command == "info")
        return info();
    if (options.command == "run")
    {
        // Only run needs --seconds; info ignores the run options.
        if (!haveSeconds)
            return usage ("run needs --seconds");
        return run (options);
    }
    return usage (options.command.empty() ? "no command given" : "unknown command '" + options.command + "'");
}
