// What the engine's audio block costs per 240-frame block at 48 kHz, side by side in one run:
// nothing switched on, the microphone's noise reducer, the equaliser on the music, both; then the
// same block with the panel's own effect graph in place of the fixed callback: the graph document's
// player running "default" (the microphone on both capture channels) and shipped effects of five
// and seven nodes. Each block is one buffer switch of a scripted driver, timed on this thread: the
// device's sample conversions and the manager's whole block (microphone stage, the callback, stereo
// stage), with the real component and effect bundles from comps/ and vst/. The whole run is at the
// panel's high priority, as the effect host sets it.
#include "AppFolder.h"
#include "ComponentSlots.h"
#include "FixtureInstance.h"
#include "MainHostWindow.h"
#include "PrivateDisplay.h"

#include <windows.h>

#include <juce_events/juce_events.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>
#include <thread>

using namespace vel;

namespace
{
constexpr int blockFrames = 240;
constexpr double rate = 48000.0;
constexpr int warmUp = 200;
constexpr int timedBlocks = 3000;

class MicrophoneToCapture : public juce::AudioIODeviceCallback
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            if (c < 2 && numInputs > 0)
                juce::FloatVectorOperations::copy (outputs[c], inputs[0], numSamples);
            else
                juce::FloatVectorOperations::clear (outputs[c], numSamples);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}
};

// A block of 16-bit noise at about -30 dBFS: what a microphone in a room gives.
std::vector<unsigned char> noiseBlock (unsigned seed)
{
    std::mt19937 generator (seed);
    std::normal_distribution<double> normal (0.0, 1000.0);
    std::vector<unsigned char> bytes;
    for (int i = 0; i < blockFrames; ++i)
    {
        const auto v = (std::int16_t) std::clamp (normal (generator), -32768.0, 32767.0);
        bytes.push_back ((unsigned char) (v & 0xFF));
        bytes.push_back ((unsigned char) ((v >> 8) & 0xFF));
    }
    return bytes;
}

struct Row
{
    const char* name;
    bool denoise, equaliser;
    // The effect the graph document plays ("category/name"); none: the fixed callback.
    const char* effect = nullptr;
    double median = 0, p99 = 0, mean = 0;
};

bool measure (Row& row)
{
    auto world = std::make_shared<testing::FakeDriverWorld>();
    world->script.rate = rate;
    world->script.acceptedRates = {rate};
    world->script.inputSamples = {noiseBlock (1), noiseBlock (1), noiseBlock (2), noiseBlock (3)};

    testing::FakeDriverManager manager (world);
    manager.micDenoiseEnabled = row.denoise;
    manager.stereoPassThrough = true;
    manager.stereoEffectEnabled = row.equaliser;
    const auto error = manager.initialiseWithDefaultDevices (4, 4);
    if (error.isNotEmpty())
    {
        std::fprintf (stderr, "audio block bench: the device did not open: %s\n", error.toRawUTF8());
        return false;
    }
    MicrophoneToCapture graph;
    std::unique_ptr<host::MainHostWindow> effectHost;
    if (row.effect == nullptr)
    {
        manager.addAudioCallback (&graph);
    }
    else
    {
        effectHost = std::make_unique<host::MainHostWindow> (manager, nullptr, nullptr);
        auto& document = effectHost->getGraphDocument();
        const auto name = juce::String::fromUTF8 (row.effect);
        if (!document.getEditorPanel().loadEffectByName (name) ||
            document.getGraph().getFile().getFileNameWithoutExtension() !=
                name.fromLastOccurrenceOf ("/", false, false))
        {
            std::fprintf (stderr, "audio block bench: the effect \"%s\" did not load\n", row.effect);
            return false;
        }
        // The graph builds its new order of processing on the message thread; a first start's scan of
        // vst/ (no plug-in list yet) ends before anything is timed.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        while (document.getPluginList().isScanning())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    }

    world->paused = true;
    std::this_thread::sleep_for (std::chrono::milliseconds (20));

    std::vector<double> micros;
    micros.reserve (timedBlocks);
    for (int i = 0; i < warmUp + timedBlocks; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        world->switchNow();
        const auto took = std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
        if (i >= warmUp)
            micros.push_back (took);
    }
    world->paused = false;
    manager.removeAudioCallback (&graph);
    effectHost = nullptr;
    manager.closeAudioDevice();

    std::sort (micros.begin(), micros.end());
    row.median = micros[micros.size() / 2];
    row.p99 = micros[micros.size() * 99 / 100];
    double sum = 0;
    for (auto m : micros)
        sum += m;
    row.mean = sum / (double) micros.size();
    return true;
}
} // namespace

int main()
{
    // The graph document is a component: it needs an X server, this one's own (gone with the process)
    // when none is set.
    std::string whyNot;
    if (!testsupport::ensureDisplay (whyNot, nullptr))
    {
        std::fprintf (stderr, "audio block bench: %s\n", whyNot.c_str());
        return 1;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    ui::useAppFolder (juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory());
    if (const auto problem = engine::loadComponents(); problem.isNotEmpty())
    {
        std::fprintf (stderr, "audio block bench: %s\n", problem.toRawUTF8());
        return 1;
    }

    SetPriorityClass (GetCurrentProcess(), HIGH_PRIORITY_CLASS);

    Row rows[] = {{"nothing switched on", false, false},
                  {"noise reducer on", true, false},
                  {"equaliser on", false, true},
                  {"both", true, true},
                  {"graph player, \"default\" (2 nodes)", false, false, "default"},
                  {"graph player, 变声/电话效果 (5 nodes: Tone, Dynamics, Tone)", false, false, "变声/电话效果"},
                  {"graph player, 变声/魔音效果 (5 nodes: Modulation, Space, Dynamics)", false, false, "变声/魔音效果"},
                  {"graph player, 唱歌/唱歌电音 (7 nodes)", false, false, "唱歌/唱歌电音"},
                  {"graph player, \"default\", noise reducer and equaliser on", true, true, "default"}};
    bool ok = true;
    for (auto& row : rows)
        ok = measure (row) && ok;
    engine::releaseComponents();

    const double blockMicros = 1e6 * blockFrames / rate;
    std::printf (
        "| audio block, 240 frames at 48 kHz | median | 99th percentile | mean | mean, %% of the block's %.0f us |\n"
        "|---|---|---|---|---|\n",
        blockMicros);
    for (const auto& row : rows)
        std::printf ("| %s | %.1f us | %.1f us | %.1f us | %.2f %% |\n", row.name, row.median, row.p99, row.mean,
                     100.0 * row.mean / blockMicros);
    std::printf ("(%d blocks each after %d to warm up, one buffer switch of a scripted driver each: the device's "
                 "conversions and the manager's whole block; the first four rows with a fixed callback that copies "
                 "the microphone to the capture channels, the graph rows with the graph document's player)\n",
                 timedBlocks, warmUp);
    return ok ? 0 : 1;
}
