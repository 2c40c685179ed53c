// Every plug-in bundle the build makes, loaded through JUCE's VST3 hosting as the application loads
// it, must run its audio blocks without calling the allocator once it has warmed up: an allocation
// on the audio thread can wait on the allocator's lock or fault memory in, and the listener hears it
// as a crackle. The bundles are found in build/bin/comps and build/bin/vst, so a plug-in added later
// is covered without touching this file. What is counted is the whole processBlock call, so the
// host's side (JUCE's VST3 hosting) is held to the same rule as the plug-in.
#include "AllocationCounter.h"
#include "DeclaredBundles.h"
#include "PluginHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <thread>

namespace vel::realtime
{
namespace
{

namespace fs = std::filesystem;

// Bundles as "<folder>/<name>.vst3" under build/bin, in a stable order.
std::vector<std::string> discoverBundles()
{
    std::vector<std::string> found;
    for (const char* folder : {"comps", "vst"})
    {
        std::error_code error;
        for (const auto& entry : fs::directory_iterator (fs::path (VEL_TEST_BIN_DIR) / folder, error))
            if (entry.path().extension() == ".vst3")
                found.push_back (std::string (folder) + "/" + entry.path().filename().string());
    }
    std::sort (found.begin(), found.end());
    return found;
}

juce::File bundleFile (const std::string& relative)
{
    return juce::File (VEL_TEST_BIN_DIR).getChildFile (juce::String (relative));
}

// What the host does between blocks.
enum class Traffic
{
    steady,           // the same block size, nothing changes
    parameterChanges, // every parameter moved before every block
    shortBlocks,      // block sizes below the prepared maximum, down to one frame
};

const char* trafficName (Traffic traffic)
{
    switch (traffic)
    {
        case Traffic::steady:
            return "steady blocks";
        case Traffic::parameterChanges:
            return "blocks with parameter changes";
        case Traffic::shortBlocks:
            return "short blocks";
    }
    return "?";
}

constexpr Traffic allTraffic[] = {Traffic::steady, Traffic::parameterChanges, Traffic::shortBlocks};

// The engine hands the plug-ins the ASIO period of 240 frames; hosts may prepare for more.
constexpr int periodFrames = 240;
constexpr int preparedFrames = 512;
constexpr int shortBlockSizes[] = {1, 17, 64, 239, 128, 3};

struct TrafficResult
{
    int blocks = 0;
    int blocksThatCalled = 0;
    AllocatorCalls calls;
};

// Runs the blocks on a thread of its own, as the engine's audio thread would, while the test's
// thread serves the message loop (the hosting's parameter dispatch runs there).
class AudioThreadRun
{
public:
    AudioThreadRun (juce::AudioPluginInstance& pluginToRun, double sampleRate)
        : plugin (pluginToRun),
          numChannels (juce::jmax (plugin.getTotalNumInputChannels(), plugin.getTotalNumOutputChannels())),
          buffer (numChannels, preparedFrames), rate (sampleRate), blocksPerSecond (int (sampleRate / periodFrames))
    {
    }

    // Warms up with every kind of traffic, then measures each.
    std::vector<TrafficResult> run()
    {
        std::vector<TrafficResult> results (std::size (allTraffic));
        std::atomic<bool> done{false};
        std::thread audio (
            [&]
            {
                for (auto traffic : allTraffic)
                    play (traffic, blocksPerSecond / 2, nullptr);
                for (size_t i = 0; i < std::size (allTraffic); ++i)
                    play (allTraffic[i], blocksPerSecond, &results[i]);
                done = true;
            });
        while (!done)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
        audio.join();
        return results;
    }

private:
    void play (Traffic traffic, int blocks, TrafficResult* result)
    {
        auto& parameters = plugin.getParameters();
        for (int block = 0; block < blocks; ++block)
        {
            const int frames = traffic == Traffic::shortBlocks
                                   ? shortBlockSizes[size_t (block) % std::size (shortBlockSizes)]
                                   : periodFrames;
            if (traffic == Traffic::parameterChanges)
                for (auto* parameter : parameters)
                    parameter->setValue (nextRandom());
            fillWithVoice (frames);
            juce::AudioBuffer<float> view (buffer.getArrayOfWritePointers(), numChannels, frames);

            AllocatorCalls calls;
            {
                AllocationWatch watch;
                plugin.processBlock (view, midi);
                calls = watch.calls();
            }

            if (result == nullptr)
                continue;
            ++result->blocks;
            if (calls.total() == 0)
                continue;
            ++result->blocksThatCalled;
            result->calls.allocations += calls.allocations;
            result->calls.releases += calls.releases;
            if (result->calls.firstCaller == nullptr)
                result->calls.firstCaller = calls.firstCaller;
        }
    }

    // A voice-like input (a 150 Hz buzz that swells and fades, over a little noise), so gates open
    // and close, detectors track and noise reducers see both speech and pauses.
    void fillWithVoice (int frames)
    {
        for (int i = 0; i < frames; ++i, ++sampleIndex)
        {
            const double t = double (sampleIndex) / rate;
            const double swell = 0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * 1.3 * t);
            const double buzz = std::sin (2.0 * juce::MathConstants<double>::pi * 150.0 * t) +
                                0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 450.0 * t);
            const float value = float (0.3 * swell * buzz + 0.01 * (nextRandom() - 0.5f));
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.setSample (ch, i, value);
        }
    }

    float nextRandom()
    {
        randomState = randomState * 1664525u + 1013904223u;
        return float (randomState >> 8) / float (1u << 24);
    }

    juce::AudioPluginInstance& plugin;
    const int numChannels;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    const double rate;
    const int blocksPerSecond;
    std::int64_t sampleIndex = 0;
    std::uint32_t randomState = 12345u;
};

std::unique_ptr<juce::AudioPluginInstance> createInstance (const juce::File& bundle, double sampleRate)
{
    juce::AudioPluginFormatManager formats;
    formats.addFormat (new juce::VST3PluginFormat());
    auto descriptions = plugintest::describePlugin (bundle);
    if (descriptions.isEmpty())
        return {};
    juce::String error;
    return formats.createPluginInstance (*descriptions[0], sampleRate, preparedFrames, error);
}

// The plug-in's buses, each set to the given channel set.
juce::AudioProcessor::BusesLayout layoutOf (const juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& set)
{
    auto layout = plugin.getBusesLayout();
    for (auto& bus : layout.inputBuses)
        bus = set;
    for (auto& bus : layout.outputBuses)
        bus = set;
    return layout;
}

std::string testNameOf (const testing::TestParamInfo<std::string>& info)
{
    std::string name;
    for (char c : info.param.substr (0, info.param.size() - std::string (".vst3").size()))
        if (std::isalnum ((unsigned char) c))
            name += c;
        else if (c == '/')
            name += '_';
    return name;
}

} // namespace

// The folders hold every bundle the build declares, so an empty or stale folder cannot pass the
// test below by having nothing in it.
TEST (PluginBundles, EveryBundleTheBuildDeclaresIsFound)
{
    const auto found = discoverBundles();
    for (const char* declared : declaredBundles)
        EXPECT_NE (std::find (found.begin(), found.end(), declared), found.end())
            << declared << " is built but not found under " << VEL_TEST_BIN_DIR;
}

class EveryBundle : public testing::TestWithParam<std::string>
{
};

TEST_P (EveryBundle, AudioThreadCallsNoAllocatorAfterWarmUp)
{
    const auto bundle = bundleFile (GetParam());
    const std::pair<const char*, juce::AudioChannelSet> layouts[] = {{"mono", juce::AudioChannelSet::mono()},
                                                                     {"stereo", juce::AudioChannelSet::stereo()}};
    int layoutsTaken = 0;

    for (double sampleRate : {44100.0, 48000.0, 96000.0})
    {
        for (const auto& [layoutName, set] : layouts)
        {
            SCOPED_TRACE (GetParam() + " at " + std::to_string (int (sampleRate)) + " Hz, " + layoutName);
            auto plugin = createInstance (bundle, sampleRate);
            ASSERT_NE (plugin, nullptr) << "could not load " << GetParam();

            const auto layout = layoutOf (*plugin, set);
            if (!plugin->checkBusesLayoutSupported (layout) || !plugin->setBusesLayout (layout))
                continue;
            ++layoutsTaken;
            plugin->prepareToPlay (sampleRate, preparedFrames);

            AudioThreadRun run (*plugin, sampleRate);
            const auto results = run.run();
            for (size_t i = 0; i < results.size(); ++i)
            {
                const auto& result = results[i];
                ASSERT_GT (result.blocks, 0);
                EXPECT_EQ (result.blocksThatCalled, 0)
                    << trafficName (allTraffic[i]) << ": " << result.blocksThatCalled << " of " << result.blocks
                    << " blocks called the allocator (" << result.calls.allocations << " allocations, "
                    << result.calls.releases << " releases), first from "
                    << describeCodeAddress (result.calls.firstCaller);
            }
            plugin->releaseResources();
        }
    }
    // Every plug-in of ours takes at least one of the two layouts the engine uses.
    EXPECT_GT (layoutsTaken, 0) << GetParam() << " took neither a mono nor a stereo layout";
}

INSTANTIATE_TEST_SUITE_P (Built, EveryBundle, testing::ValuesIn (discoverBundles()), testNameOf);

} // namespace vel::realtime
