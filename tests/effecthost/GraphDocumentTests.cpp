// The graph document around the audio block, over a scripted driver: the player is registered
// without a start while no device is open and started by the device when it opens, the graph runs
// in double precision when the settings say so, and a document destroyed while audio runs takes
// its player out of the block before the graph goes.
#include "EffectHostTestSupport.h"
#include "FixtureInstance.h"
#include "InternalPluginFormat.h"
#include "MainHostWindow.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>

using namespace vel;
using namespace vel::testing;
using vel::hosttest::pumpUntil;

namespace
{
std::vector<unsigned char> floatBytes (float value)
{
    std::vector<unsigned char> bytes (4);
    std::memcpy (bytes.data(), &value, 4);
    return bytes;
}

// A node that notes every block it runs and whether it runs one once it is being destroyed.
class WatchedNode : public juce::AudioProcessor
{
public:
    struct Record
    {
        std::atomic<int> blocks{0}, blocksWhileDestroyed{0};
        std::atomic<bool> destroying{false}, destroyed{false};
    };

    explicit WatchedNode (Record& r)
        : juce::AudioProcessor (BusesProperties()
                                    .withInput ("in", juce::AudioChannelSet::mono())
                                    .withOutput ("out", juce::AudioChannelSet::mono())),
          record (r)
    {
    }
    ~WatchedNode() override
    {
        record.destroying = true;
        // Long enough for a block that could still reach this node to do so.
        juce::Thread::sleep (5);
        record.destroyed = true;
    }

    const juce::String getName() const override { return "watched"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&) override
    {
        if (record.destroying)
            ++record.blocksWhileDestroyed;
        ++record.blocks;
        buffer.applyGain (2.0f);
    }
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override { return 0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}

private:
    Record& record;
};

struct GraphDocument : public ::testing::Test
{
    void SetUp() override
    {
        world->script.sampleType = ASIOSTFloat32LSB;
        world->script.inputSamples = {floatBytes (0.5f),   floatBytes (0.25f), floatBytes (-0.5f),
                                      floatBytes (0.125f), floatBytes (0.0f),  floatBytes (0.0f)};
        manager = std::make_unique<FakeDriverManager> (world);
        manager->micDenoiseEnabled = false;
    }

    void TearDown() override
    {
        host.reset();
        manager.reset();
        EXPECT_EQ (world->live.load(), 0);
    }

    void makeHost (juce::PropertySet* settings = nullptr)
    {
        host = std::make_unique<host::MainHostWindow> (*manager, nullptr, settings);
    }

    engine::PluginGraph& graph() { return host->getGraphDocument().getGraph(); }

    // Connects the graph's input channel 0 to its output channel 0.
    void connectMicrophone()
    {
        const auto nodes = graph().graph.getNodes();
        ASSERT_TRUE (graph().graph.addConnection ({{nodes[0]->nodeID, 0}, {nodes[1]->nodeID, 0}}));
    }

    float lastOutput (std::size_t channel)
    {
        const std::scoped_lock sl (world->lock);
        if (world->lastOutputs.size() <= channel || world->lastOutputs[channel].size() < 4)
            return -99.0f;
        float value = 0;
        std::memcpy (&value, world->lastOutputs[channel].data() + world->lastOutputs[channel].size() - 4, 4);
        return value;
    }

    bool blocksFlow()
    {
        const int target = world->switches + 6;
        return pumpUntil ([&] { return world->switches >= target; }, 2000);
    }

    hosttest::TestInstallation installation;
    std::shared_ptr<FakeDriverWorld> world = std::make_shared<FakeDriverWorld>();
    std::unique_ptr<FakeDriverManager> manager;
    std::unique_ptr<host::MainHostWindow> host;
};
} // namespace

TEST_F (GraphDocument, WithoutADeviceThePlayerWaitsAndTheDeviceStartsItWhenItOpens)
{
    makeHost();
    auto& player = host->getGraphDocument().getPlayer();
    EXPECT_EQ (player.getCurrentProcessor(), &graph().graph);
    // Not started: the graph keeps the shape the document gave it.
    EXPECT_EQ (graph().graph.getTotalNumInputChannels(), 2);
    EXPECT_EQ (graph().graph.getSampleRate(), 44100.0);
    connectMicrophone();

    ASSERT_EQ (manager->initialiseWithDefaultDevices (4, 4), "");
    EXPECT_EQ (graph().graph.getTotalNumInputChannels(), 4);
    EXPECT_EQ (graph().graph.getTotalNumOutputChannels(), 4);
    EXPECT_EQ (graph().graph.getSampleRate(), 48000.0);
    EXPECT_EQ (graph().graph.getBlockSize(), 240);

    ASSERT_TRUE (blocksFlow());
    EXPECT_EQ (lastOutput (0), 0.5f) << "the microphone through the graph";
    EXPECT_EQ (lastOutput (1), 0.0f) << "nothing connected";

    // Closed and opened again, the device starts the same player again.
    manager->closeAudioDevice();
    ASSERT_EQ (manager->initialiseWithDefaultDevices (4, 4), "");
    ASSERT_TRUE (blocksFlow());
    EXPECT_EQ (lastOutput (0), 0.5f);
}

TEST_F (GraphDocument, WithADeviceOpenThePlayerStartsAtOnce)
{
    ASSERT_EQ (manager->initialiseWithDefaultDevices (4, 4), "");
    makeHost();
    EXPECT_EQ (graph().graph.getTotalNumInputChannels(), 4);
    EXPECT_EQ (graph().graph.getSampleRate(), 48000.0);
    connectMicrophone();
    ASSERT_TRUE (blocksFlow());
    EXPECT_EQ (lastOutput (0), 0.5f);
}

TEST_F (GraphDocument, DoublePrecisionFollowsTheSetting)
{
    struct Case
    {
        const char* stored; // nothing stored when null
        bool expected;
    };
    // The framework's rule for booleans: a number, non-zero is true; anything else reads as false.
    for (const auto& c : {Case{nullptr, false}, Case{"1", true}, Case{"0", false}, Case{"true", false}})
    {
        SCOPED_TRACE (c.stored == nullptr ? "absent" : c.stored);
        juce::PropertySet settings;
        if (c.stored != nullptr)
            settings.setValue (host::GraphDocumentComponent::doublePrecisionKey, c.stored);
        makeHost (&settings);
        ASSERT_EQ (manager->initialiseWithDefaultDevices (4, 4), "");
        EXPECT_EQ (host->getGraphDocument().getPlayer().getDoublePrecisionProcessing(), c.expected);
        EXPECT_EQ (graph().graph.isUsingDoublePrecision(), c.expected);
        connectMicrophone();
        ASSERT_TRUE (blocksFlow());
        EXPECT_EQ (lastOutput (0), 0.5f);
        host.reset();
        manager->closeAudioDevice();
    }
}

TEST_F (GraphDocument, DestroyedWhileAudioRunsNoBlockReachesTheGraphAfterwards)
{
    ASSERT_EQ (manager->initialiseWithDefaultDevices (4, 4), "");
    for (int round = 0; round < 10; ++round)
    {
        SCOPED_TRACE (round);
        WatchedNode::Record record;
        makeHost();
        {
            // The test holds no reference to a node once the document goes.
            const auto input = graph().graph.getNodes()[0]->nodeID, output = graph().graph.getNodes()[1]->nodeID;
            const auto watched = graph().graph.addNode (std::make_unique<WatchedNode> (record))->nodeID;
            ASSERT_TRUE (graph().graph.addConnection ({{input, 0}, {watched, 0}}));
            ASSERT_TRUE (graph().graph.addConnection ({{watched, 0}, {output, 0}}));
        }
        ASSERT_TRUE (pumpUntil ([&] { return record.blocks > 3; }, 2000));
        EXPECT_EQ (lastOutput (0), 1.0f) << "the watched node doubles the microphone";

        host.reset();
        EXPECT_TRUE (record.destroyed);
        EXPECT_EQ (record.blocksWhileDestroyed.load(), 0);

        // The device runs on without a graph: silence.
        ASSERT_TRUE (blocksFlow());
        EXPECT_EQ (lastOutput (0), 0.0f);
    }
}

TEST_F (GraphDocument, TheHostOffersTheBuiltInTypesAndTheHostingFormats)
{
    makeHost();
    EXPECT_EQ (host->getInternalTypes().size(), 7);
    EXPECT_EQ (host->getInternalTypes()[0].name, engine::InternalPluginFormat::inputNodeName());
    juce::StringArray formatNames;
    for (auto* format : host->getFormatManager().getFormats())
        formatNames.add (format->getName());
    EXPECT_TRUE (formatNames.contains ("VST3"));
    EXPECT_EQ (formatNames[formatNames.size() - 1], "Internal");
    EXPECT_EQ (GetPriorityClass (GetCurrentProcess()), (DWORD) HIGH_PRIORITY_CLASS);
}
