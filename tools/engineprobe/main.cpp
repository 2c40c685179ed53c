// engineprobe: the real effect engine, headless, against a running host. It loads the components,
// opens the device manager on the headset's ASIO device, sends the microphone (graph input 0) to
// outputs 0 and 1 and reports once a second what the engine does.
//   engineprobe [--system-dir DIR] [--denoise on|off] [--strength PERCENT] [--music on|off]
//               [--eq BAND=DB]... [--eq-state FILE] [--seconds S]
// It ends with: rate=R block=B load=L overruns=O resets=N
#include "EngineprobeArguments.h"

#include <ComponentSlots.h>
#include <SpecialAudioMgr.h>
#include <XmosDevice.h>
#include <vel/channel/Channel.h>

#include <velplatform.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>

using namespace vel;

namespace
{
constexpr int exitUsage = 64;
constexpr int exitNoHeadset = 2;

// Ctrl-C or SIGTERM ends the run early, still with its summary.
std::atomic<bool> stopRequested{false};
extern "C" void requestStop (int)
{
    stopRequested = true;
}

// The probe's effect graph: the microphone to the two capture channels, nothing else.
class MicrophoneToCapture : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int channel = 0; channel < numOutputs; ++channel)
        {
            if (outputs[channel] == nullptr)
                continue;
            if (channel < 2 && numInputs > 0 && inputs[0] != nullptr)
                juce::FloatVectorOperations::copy (outputs[channel], inputs[0], numSamples);
            else
                juce::FloatVectorOperations::clear (outputs[channel], numSamples);
        }
        // The longest pause between two blocks, for the report: a reset shows as one.
        const double now = juce::Time::getMillisecondCounterHiRes();
        const double last = lastBlockAt.exchange (now, std::memory_order_relaxed);
        if (last > 0 && now - last > longestGap.load (std::memory_order_relaxed))
            longestGap.store (now - last, std::memory_order_relaxed);
        blocks.fetch_add (1, std::memory_order_relaxed);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<long> blocks{0};
    std::atomic<double> lastBlockAt{0}, longestGap{0};
};

// Each reset the device carries out ends with its type telling its listeners.
struct ResetCounter : public juce::AudioIODeviceType::Listener
{
    void audioDeviceListChanged() override { ++resets; }
    int resets = 0;
};

bool sendMusicSwitch (devicelink::XmosDevice& control, bool on)
{
    std::uint8_t request[channel::deviceCommandRecordSize]{}, reply[channel::deviceCommandRecordSize]{};
    const std::uint32_t words[3] = {channel::CMD_SET, channel::SET_SWITCH_PROCESS_MUSIC, on ? 1u : 0u};
    std::memcpy (request, words, sizeof (words));
    return control.exchange (request, sizeof (request), reply, sizeof (reply)) >= 0;
}

bool applyEqualiserState (const std::string& path, std::string& problem)
{
    const juce::File file = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path));
    juce::MemoryBlock state;
    if (!file.existsAsFile() || !file.loadFileAsData (state) || state.isEmpty())
    {
        problem = "can't read the equaliser state file " + path;
        return false;
    }
    // The settings store keeps states as JUCE's base-64 text; a raw state block works too.
    juce::MemoryBlock decoded;
    const auto text = state.toString().trim();
    if (text.containsOnly ("0123456789.+/=ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz") &&
        decoded.fromBase64Encoding (text) && !decoded.isEmpty())
        state = decoded;
    engine::getEqualiserSlot().setStateInformation (state.getData(), (int) state.getSize());
    return true;
}

void noHeadset()
{
    std::fprintf (stderr, "engineprobe: no Vel Taro headset answers: start `velhost serve` (or plug the headset in) "
                          "and try again.\n");
}

int run (const engineprobe::Options& options)
{
    devicelink::XmosDevice control;
    if (!control.openDevice())
    {
        noHeadset();
        return exitNoHeadset;
    }

    if (const auto problem = engine::loadComponents(); problem.isNotEmpty())
        std::fprintf (stderr, "engineprobe: %s\n", problem.toRawUTF8());

    int result = 0;
    {
        engine::SpecialAudioMgr manager;
        manager.micDenoiseEnabled = options.denoise;
        if (options.strengthPercent)
            engine::setDenoiseStrength (*options.strengthPercent);

        if (options.music)
        {
            if (!sendMusicSwitch (control, *options.music))
                std::fprintf (stderr, "engineprobe: the headset refused the music switch.\n");
            manager.stereoPassThrough = *options.music;
        }
        // The control device is needed for nothing else; a handle kept open would hold a removed
        // headset in the system and keep it from coming back.
        control.closeDevice();

        auto& equaliser = engine::getEqualiserSlot();
        std::string problem;
        if (!options.equaliserStateFile.empty() && !applyEqualiserState (options.equaliserStateFile, problem))
        {
            std::fprintf (stderr, "engineprobe: %s\n", problem.c_str());
            engine::releaseComponents();
            return 1;
        }
        for (const auto& [band, gain] : options.equaliserBands)
            if (!equaliser.setParameterValue (band, (float) ((gain + 24.0) / 48.0)))
                std::fprintf (stderr, "engineprobe: the equaliser is not loaded; band %s stays flat.\n",
                              engineprobe::bandLabels[band]);
        manager.stereoEffectEnabled = !options.equaliserBands.empty() || !options.equaliserStateFile.empty();

        const auto error = manager.initialiseWithDefaultDevices (4, 4);
        if (error.isNotEmpty())
        {
            std::fprintf (stderr, "engineprobe: the audio device did not open: %s\n", error.toRawUTF8());
            engine::releaseComponents();
            return exitNoHeadset;
        }

        ResetCounter resetCounter;
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->addListener (&resetCounter);
        MicrophoneToCapture graph;
        manager.addAudioCallback (&graph);

        const int wholeSeconds = (int) std::ceil (options.seconds);
        const auto started = juce::Time::getMillisecondCounterHiRes();
        long lastBlocks = 0;
        juce::String lastReopenError;
        for (int second = 1; second <= wholeSeconds; ++second)
        {
            const double until = started + 1000.0 * std::min ((double) second, options.seconds);
            while (juce::Time::getMillisecondCounterHiRes() < until && !stopRequested)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (
                    (int) juce::jlimit (1.0, 50.0, until - juce::Time::getMillisecondCounterHiRes()));

            // A device the headset left behind (a reset that could not reopen) is opened again
            // when the headset answers, as the panel does when it sees the headset come back.
            auto* device = manager.getCurrentAudioDevice();
            if (device == nullptr || !device->isOpen())
            {
                manager.closeAudioDevice();
                const auto reopenError = manager.initialiseWithDefaultDevices (4, 4);
                if (reopenError.isEmpty())
                    std::printf ("device reopened\n");
                else if (reopenError != lastReopenError)
                    std::fprintf (stderr, "engineprobe: the audio device is closed: %s\n", reopenError.toRawUTF8());
                lastReopenError = reopenError;
                device = manager.getCurrentAudioDevice();
            }

            const long blocks = graph.blocks.load();
            std::printf ("second=%d blocks=%ld gap=%.0f rate=%.0f block=%d load=%.4f overruns=%d resets=%d%s\n", second,
                         blocks - lastBlocks, graph.longestGap.exchange (0.0),
                         device != nullptr ? device->getCurrentSampleRate() : 0.0,
                         device != nullptr ? device->getCurrentBufferSizeSamples() : 0, manager.getCpuUsage(),
                         manager.getLoadOverruns(), resetCounter.resets,
                         device != nullptr && device->isOpen() ? "" : " device=closed");
            std::fflush (stdout);
            lastBlocks = blocks;
            if (stopRequested)
                break;
        }

        auto* device = manager.getCurrentAudioDevice();
        const double rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
        const int block = device != nullptr ? device->getCurrentBufferSizeSamples() : 0;
        const double load = manager.getCpuUsage();
        const int overruns = manager.getLoadOverruns();
        const bool open = device != nullptr && device->isOpen();

        manager.removeAudioCallback (&graph);
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->removeListener (&resetCounter);
        manager.closeAudioDevice();

        std::printf ("rate=%.0f block=%d load=%.4f overruns=%d resets=%d\n", rate, block, load, overruns,
                     resetCounter.resets);
        result = open ? 0 : 1;
    }
    engine::releaseComponents();
    return result;
}
} // namespace

int main (int argc, char** argv)
{
    const auto parsed = engineprobe::parseArguments (std::vector<std::string> (argv + 1, argv + argc));
    if (parsed.helpAsked)
    {
        std::fputs (engineprobe::usageText(), stdout);
        return 0;
    }
    if (!parsed.problem.empty())
    {
        std::fprintf (stderr, "engineprobe: %s\n%s", parsed.problem.c_str(), engineprobe::usageText());
        return exitUsage;
    }
    if (!parsed.options.systemFolder.empty())
        VelSetSystemFolder (parsed.options.systemFolder.c_str());

    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);
    juce::ScopedJuceInitialiser_GUI juce;
    return run (parsed.options);
}
