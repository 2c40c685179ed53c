// The device manager over the headset's device type with a scripted driver: opening, the audio
// block's stages and switches, several callbacks, the edge cases of channel count and block size,
// the failure texts, and preparing its processors.
#include "AsioDeviceSlots.h"
#include "ComponentSlots.h"
#include "DeviceTestSupport.h"
#include "FixtureInstance.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

using namespace vel::engine;
using namespace vel::testing;
using namespace std::chrono_literals;

namespace
{
// Float samples, so every channel's value is exact: inputs 0..3 carry 0.5, 0.25, -0.5, 0.125.
std::vector<unsigned char> floatBytes (float value)
{
    // Copies the float's four bytes as they are in memory, for the script's Float32LSB sample type
    // to read back.
    std::vector<unsigned char> bytes (4);
    std::memcpy (bytes.data(), &value, 4);
    return bytes;
}

// The graph as the tests see it: graph inputs 0-1 to outputs 0-1, a marker on outputs 2-3, and
// what the graph was given.
class CopyingGraph : public juce::AudioIODeviceCallback
{
public:
    // Written to every output the graph does not copy, so a test can tell graph output from
    // pass-through output at device outputs 2-3.
    static constexpr float marker = 0.75f;

    // Runs once per block: records the last sample of each of the first four inputs, then copies
    // inputs 0-1 to outputs 0-1 and fills the rest with the marker.
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < 4; ++c)
            seen[c] = c < numInputs ? inputs[c][numSamples - 1] : -99.0f;
        inputsSeen = numInputs;
        samplesSeen = numSamples;
        for (int c = 0; c < numOutputs; ++c)
            for (int i = 0; i < numSamples; ++i)
                outputs[c][i] = c < 2 && c < numInputs ? inputs[c][i] : marker;
        ++blocks;
    }
    void audioDeviceAboutToStart (juce::AudioIODevice* device) override
    {
        ++starts;
        // Records how many blocks had run when the start notice came; 0 means it arrived before
        // the first block.
        startedWithBlocks = blocks.load();
        rate = device->getCurrentSampleRate();
    }
    void audioDeviceStopped() override { ++stops; }

    // Atomics because the block callback and the test's checks may run on different threads.
    std::atomic<float> seen[4]{};
    std::atomic<int> inputsSeen{0}, samplesSeen{0}, blocks{0}, starts{0}, stops{0}, startedWithBlocks{-1};
    std::atomic<double> rate{0};
};

struct ManagerFixture : public ::testing::Test
{
    // The scripted driver state, shared with the manager; tests edit script before make() and read
    // switches and lastOutputs afterwards.
    std::shared_ptr<FakeDriverWorld> world = std::make_shared<FakeDriverWorld>();
    std::unique_ptr<FakeDriverManager> manager;
    GainInstance* denoiser = nullptr;  // in noise slot D
    GainInstance* equaliser = nullptr; // in the equaliser slot

    void SetUp() override
    {
        // Six input channels of float samples; the last two carry 0.9, which no test expects to
        // see, since only four channels are opened.
        world->script.sampleType = ASIOSTFloat32LSB;
        world->script.inputSamples = {floatBytes (0.5f),   floatBytes (0.25f), floatBytes (-0.5f),
                                      floatBytes (0.125f), floatBytes (0.9f),  floatBytes (0.9f)};
    }

    void TearDown() override
    {
        // The manager goes before the slot instances are released, and live must then be zero:
        // every driver object the test made has been destroyed.
        manager.reset();
        releaseComponents();
        EXPECT_EQ (world->live.load(), 0);
    }

    void loadFixtures (bool withDenoiser, bool withEqualiser)
    {
        if (withDenoiser)
        {
            auto instance = std::make_unique<GainInstance> (0.5f);
            // Kept as a raw pointer to read the instance's counters; the slot takes ownership.
            denoiser = instance.get();
            getNoiseSlot (NoiseSlot::d).setInstance (std::move (instance));
        }
        if (withEqualiser)
        {
            auto instance = std::make_unique<GainInstance> (0.5f);
            equaliser = instance.get();
            getEqualiserSlot().setInstance (std::move (instance));
        }
    }

    // Tests change world->script and load the slots before calling this.
    FakeDriverManager& make()
    {
        manager = std::make_unique<FakeDriverManager> (world);
        return *manager;
    }

    // The last sample of device output `channel` after the last switch.
    float output (std::size_t channel)
    {
        const std::scoped_lock sl (world->lock);
        // -99 if that channel has not been written or holds less than one float sample.
        if (world->lastOutputs.size() <= channel || world->lastOutputs[channel].size() < 4)
            return -99.0f;
        float value = 0;
        // Reads the final four bytes, that is, the last float sample of the block.
        std::memcpy (&value, world->lastOutputs[channel].data() + world->lastOutputs[channel].size() - 4, 4);
        return value;
    }

    // Lets the driver run a few more blocks through the manager.
    void settle()
    {
        // Six switches past the current count, so every check after settle sees blocks made since
        // the last change; fails if that takes more than two seconds.
        const int target = world->switches + 6;
        ASSERT_TRUE (runMessagesUntil ([&] { return world->switches >= target; }, 2s));
    }
};

//==============================================================================

TEST_F (ManagerFixture, OpensTheHeadsetsDeviceWithFourInputsAndFourOutputsAndPreparesItsProcessors)
{
    loadFixtures (true, true);
    auto& m = make();
    // Asks for two inputs and two outputs, yet the device opens with four of each, as the checks
    // below expect.
    ASSERT_EQ (m.initialiseWithDefaultDevices (2, 2), "");

    auto* device = m.getCurrentAudioDevice();
    ASSERT_NE (device, nullptr);
    EXPECT_EQ (device->getName(), "SAODEV");
    EXPECT_EQ (device->getTypeName(), "SAO");
    juce::BigInteger four;
    four.setRange (0, 4, true);
    EXPECT_EQ (device->getActiveInputChannels(), four) << "the driver offers six; only four are opened";
    EXPECT_EQ (device->getActiveOutputChannels(), four);
    EXPECT_EQ (device->getCurrentSampleRate(), 48000.0);
    EXPECT_EQ (device->getCurrentBufferSizeSamples(), 240);
    EXPECT_EQ (m.getAudioDeviceSetup().outputDeviceName, "SAODEV");
    // Only the headset's device type is offered.
    EXPECT_EQ (m.getAvailableDeviceTypes().size(), 1);

    for (auto* processor : {denoiser, equaliser})
    {
        EXPECT_GE (processor->prepares.load(), 1);
        EXPECT_EQ (processor->preparedRate.load(), 48000.0);
        // Prepared for 512 samples although the device block is 240;
        // BlocksAbove512AreProcessedWhole shows how larger blocks are kept within that.
        EXPECT_EQ (processor->preparedBlockSize.load(), 512);
    }
    // Defaults: denoising on, pass-through and equaliser off.
    EXPECT_TRUE (m.micDenoiseEnabled);
    EXPECT_FALSE (m.stereoPassThrough);
    EXPECT_FALSE (m.stereoEffectEnabled);
}

TEST_F (ManagerFixture, WithNoCallbackEveryOutputIsSilentEvenWithThePassThroughOn)
{
    auto& m = make();
    m.stereoPassThrough = true;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    settle();
    // Without a callback, the pass-through does not put inputs 2-3 on outputs 2-3; all four stay
    // zero.
    for (std::size_t c = 0; c < 4; ++c)
        EXPECT_EQ (output (c), 0.0f) << "output " << c;
}

//==============================================================================
// The stages and their switches

struct StageCase
{
    const char* name;
    bool denoiserLoaded, equaliserLoaded;
    bool denoise, passThrough, equaliserOn;
    // The expected last samples of graph input 0 and of device outputs 0, 2 and 3; output 1 is
    // always expected silent.
    float graphInput0, output0, output2, output3;
};

class Stages : public ManagerFixture, public ::testing::WithParamInterface<StageCase>
{
};

TEST_P (Stages, ShapeWhatTheGraphGetsAndWhatReachesTheHeadphones)
{
    const auto& c = GetParam();
    loadFixtures (c.denoiserLoaded, c.equaliserLoaded);
    auto& m = make();
    m.micDenoiseEnabled = c.denoise;
    m.stereoPassThrough = c.passThrough;
    m.stereoEffectEnabled = c.equaliserOn;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");

    CopyingGraph graph;
    m.addAudioCallback (&graph);
    // Waits for the graph to have run before settling, so the checked blocks all went through it.
    ASSERT_TRUE (runMessagesUntil ([&] { return graph.blocks > 2; }, 2s));
    settle();

    EXPECT_EQ (graph.inputsSeen.load(), 4);
    // Input 0 is the microphone: 0.5, or 0.25 after the denoiser's gain of 0.5.
    EXPECT_EQ (graph.seen[0].load(), c.graphInput0);
    // Only input 0 reaches the graph; inputs 1-3 arrive silent although the device carries 0.25,
    // -0.5 and 0.125 there.
    for (int ch = 1; ch < 4; ++ch)
        EXPECT_EQ (graph.seen[ch].load(), 0.0f) << "graph input " << ch << " carries silence";
    EXPECT_EQ (output (0), c.output0);
    EXPECT_EQ (output (1), 0.0f);
    // With pass-through on, outputs 2-3 carry device inputs 2-3 (-0.5 and 0.125), halved when the
    // equaliser is both loaded and on; otherwise they carry the graph's marker.
    EXPECT_EQ (output (2), c.output2);
    EXPECT_EQ (output (3), c.output3);
    m.removeAudioCallback (&graph);
}

constexpr float mark = CopyingGraph::marker;

// Each case's name becomes the test name; for example MusicThroughTheEqualiser expects -0.5 times
// 0.5 = -0.25 and 0.125 times 0.5 = 0.0625 on outputs 2-3, while a stage that is not loaded leaves
// its signal unchanged.
INSTANTIATE_TEST_SUITE_P (
    SpecialAudioMgr, Stages,
    ::testing::Values (
        StageCase{"MicrophoneAsItIs", true, true, false, false, false, 0.5f, 0.5f, mark, mark},
        StageCase{"MicrophoneDenoised", true, true, true, false, false, 0.25f, 0.25f, mark, mark},
        StageCase{"DenoiserNotLoaded", false, true, true, false, false, 0.5f, 0.5f, mark, mark},
        StageCase{"MusicPassesThrough", true, true, false, true, false, 0.5f, 0.5f, -0.5f, 0.125f},
        StageCase{"MusicThroughTheEqualiser", true, true, false, true, true, 0.5f, 0.5f, -0.25f, 0.0625f},
        StageCase{"EqualiserOnButNotLoaded", true, false, false, true, true, 0.5f, 0.5f, -0.5f, 0.125f},
        StageCase{"EqualiserWithoutPassThroughTouchesNothing", true, true, false, false, true, 0.5f, 0.5f, mark, mark}),
    [] (const auto& info) { return std::string (info.param.name); });

TEST_F (ManagerFixture, ASwitchThrownWhileRunningTakesEffectAtTheNextBlock)
{
    loadFixtures (true, true);
    auto& m = make();
    m.micDenoiseEnabled = false;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    CopyingGraph graph;
    m.addAudioCallback (&graph);
    settle();
    EXPECT_EQ (graph.seen[0].load(), 0.5f);

    // The switches are plain members changed between blocks; the settle after them shows the new
    // values in use.
    m.micDenoiseEnabled = true;
    m.stereoPassThrough = true;
    m.stereoEffectEnabled = true;
    settle();
    EXPECT_EQ (graph.seen[0].load(), 0.25f);
    // -0.5 halved by the equaliser; once the equaliser is turned off, the raw -0.5 returns.
    EXPECT_EQ (output (2), -0.25f);

    m.stereoEffectEnabled = false;
    settle();
    EXPECT_EQ (output (2), -0.5f);
    m.removeAudioCallback (&graph);
}

//==============================================================================
// Several callbacks

class Writer : public juce::AudioIODeviceCallback
{
public:
    Writer (float v, std::vector<char>& log, std::mutex& lock, char name)
        : value (v), order (log), orderLock (lock), id (name)
    {
    }

    // Fills every output with its value and logs its id, so the log records the order of the
    // calls.
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override
    {
        for (int c = 0; c < numOutputs; ++c)
            juce::FloatVectorOperations::fill (outputs[c], value, numSamples);
        const std::scoped_lock sl (orderLock);
        // Only the first three entries are kept: with all three callbacks added in one step, they
        // are the first block's calls.
        if (order.size() < 3)
            order.push_back (id);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    const float value;
    std::vector<char>& order;
    std::mutex& orderLock;
    const char id;
};

TEST_F (ManagerFixture, FurtherCallbacksAreMixedInFromTheLastRegisteredDown)
{
    auto& m = make();
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");

    std::vector<char> order;
    std::mutex orderLock;
    Writer a (0.5f, order, orderLock, 'a'), b (0.25f, order, orderLock, 'b'), c (0.125f, order, orderLock, 'c');
    {
        const juce::ScopedLock sl (m.getAudioCallbackLock()); // all three start with the same block
        m.addAudioCallback (&a);
        m.addAudioCallback (&b);
        m.addAudioCallback (&c);
    }
    settle();
    // The outputs are summed: 0.5 + 0.25 + 0.125 = 0.875.
    for (std::size_t ch = 0; ch < 4; ++ch)
        EXPECT_EQ (output (ch), 0.875f) << "output " << ch;
    {
        const std::scoped_lock sl (orderLock);
        // The first registered runs first, then the others from the last registered down: a, c, b.
        EXPECT_EQ (std::string (order.begin(), order.end()), "acb");
    }

    m.removeAudioCallback (&a);
    settle();
    // Without a: 0.25 + 0.125 = 0.375.
    EXPECT_EQ (output (0), 0.375f);
    m.removeAudioCallback (&b);
    m.removeAudioCallback (&c);
}

TEST_F (ManagerFixture, ACallbackAddedWhileRunningIsToldBeforeItsFirstBlockAndWhenRemoved)
{
    auto& m = make();
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    settle();
    CopyingGraph graph;
    m.addAudioCallback (&graph);
    // On a running device, addAudioCallback delivers the start notice, with the device's rate,
    // before it returns and before any block.
    EXPECT_EQ (graph.starts.load(), 1);
    EXPECT_EQ (graph.startedWithBlocks.load(), 0);
    EXPECT_EQ (graph.rate.load(), 48000.0);
    m.removeAudioCallback (&graph);
    EXPECT_EQ (graph.stops.load(), 1);
    const int blocks = graph.blocks;
    settle();
    // After removal, and its single stop notice, no further blocks reach it.
    EXPECT_EQ (graph.blocks.load(), blocks);
}

//==============================================================================
// Edge cases

TEST_F (ManagerFixture, ADeviceWithFewerThanFourChannelsGetsNeitherStage)
{
    loadFixtures (true, true);
    // Only two input channels: graph input 0 receives silence, and both stages stay out despite
    // the switches.
    world->script.inputs = 2;
    auto& m = make();
    m.stereoPassThrough = true;
    m.stereoEffectEnabled = true;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    CopyingGraph graph;
    m.addAudioCallback (&graph);
    settle();
    EXPECT_EQ (graph.inputsSeen.load(), 2);
    EXPECT_EQ (graph.seen[0].load(), 0.0f) << "the graph input stays silent";
    // Output 0 copies the silent graph input.
    EXPECT_EQ (output (0), 0.0f);
    EXPECT_EQ (output (2), mark) << "no stereo stage: outputs 2-3 carry what the graph wrote";
    m.removeAudioCallback (&graph);
}

TEST_F (ManagerFixture, BlocksAbove512AreProcessedWhole)
{
    loadFixtures (true, true);
    // A fixed block of 1024 samples, twice what the processors were prepared for.
    world->script.minSize = world->script.maxSize = world->script.preferredSize = 1024;
    auto& m = make();
    m.stereoPassThrough = true;
    m.stereoEffectEnabled = true;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    CopyingGraph graph;
    m.addAudioCallback (&graph);
    settle();
    // The graph gets the whole 1024-sample block in one call, while the stages take it in pieces
    // no larger than 512.
    EXPECT_EQ (graph.samplesSeen.load(), 1024);
    EXPECT_EQ (graph.seen[0].load(), 0.25f) << "the end of the block went through the noise reducer";
    EXPECT_EQ (output (0), 0.25f);
    EXPECT_EQ (output (2), -0.25f) << "the end of the block went through the equaliser";
    EXPECT_LE (equaliser->largestBlock.load(), 512) << "the components never see more than they were prepared for";
    EXPECT_LE (denoiser->largestBlock.load(), 512);
    m.removeAudioCallback (&graph);
}

TEST_F (ManagerFixture, ARateOfZeroBecomes44100)
{
    loadFixtures (true, false);
    // The driver reports a rate of 0; the manager opens at 44100 and prepares the processors at
    // that rate.
    world->script.rate = 0;
    world->script.acceptedRates = {44100, 48000};
    auto& m = make();
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    EXPECT_EQ (m.getCurrentAudioDevice()->getCurrentSampleRate(), 44100.0);
    EXPECT_EQ (denoiser->preparedRate.load(), 44100.0);
}

TEST_F (ManagerFixture, ASetupNamingAnotherDeviceFails)
{
    auto& m = make();
    auto setup = m.getAudioDeviceSetup();
    // A name other than the headset's is refused before any driver object is made, as created
    // stays 0.
    setup.outputDeviceName = setup.inputDeviceName = "Speakers";
    EXPECT_EQ (m.setAudioDeviceSetup (setup, true), "No such device: Speakers");
    EXPECT_EQ (m.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (world->created.load(), 0);
}

TEST_F (ManagerFixture, WithEverySlotTakenTheDeviceCannotBeMade)
{
    auto& m = make();
    std::vector<std::unique_ptr<juce::AudioIODevice>> others;
    // A second device type over the same world, used to take every device slot.
    MyASIOAudioIODeviceType type (fakeFactoryMaker (world));
    type.scanForDevices();
    for (int i = 0; i < AsioDeviceSlots::count; ++i)
        others.emplace_back (type.createDevice ("SAODEV", ""));

    // With all AsioDeviceSlots::count slots held, the open fails with this text.
    EXPECT_EQ (m.initialiseWithDefaultDevices (4, 4),
               "Can't open the audio device!\n\nThis may be because another application is currently using the same "
               "device - if so, you should close any other applications and try again!");
    EXPECT_EQ (m.getCurrentAudioDevice(), nullptr);

    // Freeing one slot is enough for the next open to succeed.
    others.pop_back();
    EXPECT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
}

TEST_F (ManagerFixture, AFailedOpenLeavesNoDeviceAndPreparesNothingAndALaterOpenStartsAfresh)
{
    loadFixtures (true, true);
    world->script.initSucceeds = false;
    auto& m = make();
    m.micDenoiseEnabled = false;
    m.stereoPassThrough = true;
    // The failure text comes back, no device stays, neither processor is prepared, and the
    // switches keep the values set before.
    EXPECT_EQ (m.initialiseWithDefaultDevices (4, 4), "Driver failed to initialise");
    EXPECT_EQ (m.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (denoiser->prepares.load(), 0);
    EXPECT_EQ (equaliser->prepares.load(), 0);
    EXPECT_FALSE (m.micDenoiseEnabled);
    EXPECT_TRUE (m.stereoPassThrough);

    world->script.initSucceeds = true;
    EXPECT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    EXPECT_NE (m.getCurrentAudioDevice(), nullptr);
    // The retry prepares the denoiser exactly once.
    EXPECT_EQ (denoiser->prepares.load(), 1);
}

TEST_F (ManagerFixture, ClosingStopsTheCallbacksAndKeepsTheSwitches)
{
    auto& m = make();
    m.stereoPassThrough = true;
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    CopyingGraph graph;
    m.addAudioCallback (&graph);
    settle();
    // Closing stops the callback once and destroys the driver object, but leaves the switches and
    // the callback's registration.
    m.closeAudioDevice();
    EXPECT_EQ (m.getCurrentAudioDevice(), nullptr);
    EXPECT_EQ (graph.stops.load(), 1);
    EXPECT_TRUE (m.stereoPassThrough);
    EXPECT_EQ (world->live.load(), 0) << "the driver object goes with the device";

    EXPECT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    EXPECT_EQ (graph.starts.load(), 2) << "a registered callback is started again with the device";
    m.removeAudioCallback (&graph);
}

TEST_F (ManagerFixture, ADeviceThatReopensAtAnotherRateGetsItsProcessorsPreparedForIt)
{
    loadFixtures (true, true);
    // Both rates are accepted at first; the device opens at 48000.
    world->script.acceptedRates = {48000, 96000};
    auto& m = make();
    ASSERT_EQ (m.initialiseWithDefaultDevices (4, 4), "");
    CopyingGraph graph;
    m.addAudioCallback (&graph);

    world->script.rate = 96000;
    world->script.acceptedRates = {96000};
    // A reset request after the driver moves to 96000 only: the device restarts, the callback gets
    // a second start at the new rate, and both processors and the setup follow.
    world->sendMessage (kAsioResetRequest, 0);
    ASSERT_TRUE (runMessagesUntil ([&] { return graph.starts >= 2; }, 1500ms));
    EXPECT_EQ (graph.rate.load(), 96000.0);
    EXPECT_EQ (denoiser->preparedRate.load(), 96000.0);
    EXPECT_EQ (equaliser->preparedRate.load(), 96000.0);
    EXPECT_EQ (m.getAudioDeviceSetup().sampleRate, 96000.0);
    const int blocks = graph.blocks;
    // Blocks keep flowing after the restart.
    EXPECT_TRUE (runMessagesUntil ([&] { return graph.blocks > blocks + 3; }, 1s));
    m.removeAudioCallback (&graph);
}
} // namespace
