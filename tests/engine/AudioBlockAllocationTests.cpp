// The audio thread must not allocate once the first blocks are through: a scripted driver arms an
// allocation counter around each buffer switch (the device's conversions and the manager's whole
// block: microphone stage, callbacks, stereo stage) once the callbacks have seen their first
// blocks, while the message thread throws the switches.
#include "AppFolder.h"
#include "ComponentSlots.h"
#include "DeviceTestSupport.h"
#include "FixtureInstance.h"
#include "MallocCounter.h"

#include <gtest/gtest.h>

using namespace vel::engine;
using namespace vel::testing;
using namespace std::chrono_literals;

namespace
{
constexpr int warmUpBlocks = 20;
constexpr int measuredBlocks = 300;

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
        blocks.fetch_add (1, std::memory_order_relaxed);
    }
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    std::atomic<int> blocks{0};
};

// The same with a copy of the microphone on the heap in every block: the fault the test must see.
class AllocatingGraph : public MicrophoneToCapture
{
public:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs, float* const* outputs,
                                           int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override
    {
        std::vector<float> copy (inputs[0], inputs[0] + numSamples);
        MicrophoneToCapture::audioDeviceIOCallbackWithContext (inputs, numInputs, outputs, numOutputs, numSamples,
                                                               context);
        juce::FloatVectorOperations::copy (outputs[0], copy.data(), numSamples);
    }
};

struct Counts
{
    long allocations = 0, frees = 0;
    int blocks = 0;
};

// Runs the manager over the scripted driver with every stage on and counts what the audio thread
// allocated and freed in the buffer switches after the warm-up. The warm-up is counted in blocks
// that reached the callbacks, since the driver also switches while the device is probed.
Counts measure (MicrophoneToCapture& graph, int blockSize, int blocksToMeasure)
{
    auto world = std::make_shared<FakeDriverWorld>();
    world->script.minSize = world->script.maxSize = world->script.preferredSize = blockSize;
    std::atomic<int> measured{0};
    world->beforeSwitch = [&graph] (int)
    {
        if (graph.blocks.load (std::memory_order_relaxed) >= warmUpBlocks)
            allocations::arm();
    };
    world->afterSwitch = [&graph, &measured] (int)
    {
        allocations::disarm();
        if (graph.blocks.load (std::memory_order_relaxed) > warmUpBlocks)
            measured.fetch_add (1, std::memory_order_relaxed);
    };
    allocations::resetCounts();

    Counts counts;
    {
        FakeDriverManager manager (world);
        manager.stereoPassThrough = true;
        manager.stereoEffectEnabled = true;
        manager.micDenoiseEnabled = true;
        EXPECT_EQ (manager.initialiseWithDefaultDevices (4, 4), "");
        manager.addAudioCallback (&graph);

        // The user plays with the switches while audio runs.
        bool on = false;
        runMessagesUntil (
            [&]
            {
                on = !on;
                manager.micDenoiseEnabled = on;
                manager.stereoEffectEnabled = !on;
                return measured >= blocksToMeasure;
            },
            20s);

        counts = {allocations::allocationsCounted(), allocations::freesCounted(), measured.load()};
        manager.removeAudioCallback (&graph);
        manager.closeAudioDevice();
    }
    world->beforeSwitch = world->afterSwitch = nullptr;
    return counts;
}

TEST (AudioBlockAllocation, NothingIsAllocatedOrFreedAfterTheFirstBlocks)
{
    for (int blockSize : {240, 1024})
    {
        getNoiseSlot (NoiseSlot::d).setInstance (std::make_unique<GainInstance> (0.5f));
        getEqualiserSlot().setInstance (std::make_unique<GainInstance> (0.5f));

        MicrophoneToCapture graph;
        const auto counts = measure (graph, blockSize, measuredBlocks);
        EXPECT_GE (counts.blocks, measuredBlocks) << "block size " << blockSize;
        EXPECT_EQ (counts.allocations, 0) << "block size " << blockSize;
        EXPECT_EQ (counts.frees, 0) << "block size " << blockSize;
        releaseComponents();
    }
}

TEST (AudioBlockAllocation, TheCounterSeesAnAllocationOnTheAudioThread)
{
    // Without this the test above could pass by counting nothing.
    AllocatingGraph graph;
    const auto counts = measure (graph, 240, 20);
    EXPECT_GE (counts.blocks, 20);
    EXPECT_GE (counts.allocations, counts.blocks);
    EXPECT_GE (counts.frees, counts.blocks);
}
} // namespace

namespace
{
TEST (AudioBlockAllocation, NothingIsAllocatedWithTheRealComponents)
{
    // The VT-DN and VT-MP bundles from build/bin/comps, loaded as the panel loads them.
    vel::ui::useAppFolder (juce::File (VEL_BIN_DIR));
    ASSERT_EQ (loadComponents(), "");
    ASSERT_TRUE (getNoiseSlot (NoiseSlot::d).isLoaded());
    ASSERT_TRUE (getEqualiserSlot().isLoaded());

    MicrophoneToCapture graph;
    const auto counts = measure (graph, 240, measuredBlocks);
    EXPECT_GE (counts.blocks, measuredBlocks);
    EXPECT_EQ (counts.allocations, 0);
    EXPECT_EQ (counts.frees, 0);
    releaseComponents();
}
} // namespace
