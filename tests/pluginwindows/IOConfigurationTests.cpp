// The IO window over a stereo "VT Tone" node in a real graph: a layout chosen for one bus is applied
// as the plug-in accepts it (its input follows its output), connections that no longer fit go, a
// bus turned off and on again, and changes made while another thread plays the graph.
#include "IOConfigurationWindow.h"
#include "WindowTestSupport.h"

#include <thread>

namespace vel::windowtest
{
namespace
{

using Connection = juce::AudioProcessorGraph::Connection;

// The search is depth-first and includes the component itself, so matches come in tree order. The
// tests take the first combo and toggle as the input bus's and the second as the output bus's.
template <typename Type> std::vector<Type*> childrenOfType (juce::Component& component)
{
    std::vector<Type*> found;
    if (auto* match = dynamic_cast<Type*> (&component))
        found.push_back (match);
    for (auto* child : component.getChildren())
        for (auto* match : childrenOfType<Type> (*child))
            found.push_back (match);
    return found;
}

// The item is matched by its shown text rather than its id. A synchronous notification means the
// window has already applied the choice when this returns. A text that is not offered fails the
// test but does not stop it.
void choose (juce::ComboBox& combo, const juce::String& text)
{
    for (int i = 0; i < combo.getNumItems(); ++i)
        if (combo.getItemText (i) == text)
        {
            combo.setSelectedId (combo.getItemId (i), juce::sendNotificationSync);
            return;
        }
    ADD_FAILURE() << text << " is not offered";
}

class IOConfiguration : public WindowsTest
{
protected:
    // Wires the chain's input to a fresh stereo node and the node to the chain's output, on both
    // channels. It then opens the node's IO window and collects its controls for the tests.
    void SetUp() override
    {
        WindowsTest::SetUp();
        auto& g = chain->graph->graph;
        auto plugin = graphtest::createPlugin (installation, "VT Tone");
        ASSERT_NE (plugin, nullptr);
        ASSERT_EQ (plugin->getMainBusNumOutputChannels(), 2);
        stereo = g.addNode (std::move (plugin), graphtest::NodeID (50000));
        for (int channel : {0, 1})
        {
            ASSERT_TRUE (g.addConnection ({{chain->input, channel}, {stereo->nodeID, channel}}));
            ASSERT_TRUE (g.addConnection ({{stereo->nodeID, channel}, {chain->output, channel}}));
        }
        window = host->showWindowFor (stereo, PluginWindowType::audioIO);
        ASSERT_NE (window, nullptr);
        editor = dynamic_cast<pluginwindows::IOConfigurationWindow*> (window->getContentComponent());
        ASSERT_NE (editor, nullptr);
        combos = childrenOfType<juce::ComboBox> (*editor);
        toggles = childrenOfType<juce::ToggleButton> (*editor);
        ASSERT_EQ (combos.size(), 2u) << "one input and one output bus";
        ASSERT_EQ (toggles.size(), 2u);
    }

    // Counts connections touching the node from either side. Right after SetUp this is four: two
    // in and two out.
    int connectionsOfNode() const
    {
        int count = 0;
        for (const auto& c : chain->graph->graph.getConnections())
            count += (c.source.nodeID == stereo->nodeID || c.destination.nodeID == stereo->nodeID) ? 1 : 0;
        return count;
    }

    juce::AudioProcessorGraph::Node::Ptr stereo;
    PluginWindow* window = nullptr;
    pluginwindows::IOConfigurationWindow* editor = nullptr;
    std::vector<juce::ComboBox*> combos;
    std::vector<juce::ToggleButton*> toggles;
};

TEST_F (IOConfiguration, ALayoutChosenForTheOutputIsAppliedWithTheInputAndConnectionsThatNoLongerFitGo)
{
    auto& processor = *stereo->getProcessor();
    // With the output made mono, the plug-in narrows its input too. Channel 1's connections on
    // both sides no longer fit, so two of the four are left.
    choose (*combos[1], "Mono");
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 1);
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 1) << "the plug-in takes its input along";
    EXPECT_EQ (combos[0]->getText(), "Mono") << "the input row shows what the plug-in took";
    EXPECT_EQ (connectionsOfNode(), 2) << "only channel 0 in and out is left";
    EXPECT_TRUE (chain->graph->graph.isConnected ({{stereo->nodeID, 0}, {chain->output, 0}}));

    // The same rule works the other way: widening the input through its own row must widen the
    // output as well.
    choose (*combos[0], "Stereo");
    EXPECT_EQ (processor.getMainBusNumOutputChannels(), 2);
    EXPECT_EQ (processor.getMainBusNumInputChannels(), 2);
    EXPECT_EQ (combos[1]->getText(), "Stereo");
}

TEST_F (IOConfiguration, TurningABusOffTakesItsConnectionsAndTurningItOnBringsItsLayoutBack)
{
    auto* output = stereo->getProcessor()->getBus (false, 0);
    // With the output bus off the node has no output channels. The two connections to the chain's
    // output go, and the two into the node stay.
    toggles[1]->setToggleState (false, juce::sendNotificationSync);
    EXPECT_FALSE (output->isEnabled());
    EXPECT_EQ (stereo->getProcessor()->getTotalNumOutputChannels(), 0);
    EXPECT_EQ (connectionsOfNode(), 2) << "only the connections into the node are left";

    toggles[1]->setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (output->isEnabled());
    // Turned on again, the bus must come back with the stereo layout it had before it was turned
    // off.
    EXPECT_EQ (output->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (toggles[1]->getToggleState());
    EXPECT_EQ (combos[1]->getText(), "Stereo");
}

TEST_F (IOConfiguration, LayoutsChangeSafelyWhileAnotherThreadPlaysTheGraph)
{
    auto& g = chain->graph->graph;
    // Four channels in and out, with 240-sample blocks at 48 kHz, to match the buffer the player
    // thread processes.
    g.setPlayConfigDetails (4, 4, 48000.0, 240);
    g.prepareToPlay (48000.0, 240);

    std::atomic<bool> stop{false};
    std::atomic<int> blocks{0};
    std::thread player (
        [&]
        {
            // The buffer is refilled with 0.25 on every channel before each block, because
            // processBlock works on it in place.
            juce::AudioBuffer<float> buffer (4, 240);
            juce::MidiBuffer midi;
            while (!stop)
            {
                for (int channel = 0; channel < 4; ++channel)
                    juce::FloatVectorOperations::fill (buffer.getWritePointer (channel), 0.25f, 240);
                // As the graph's player does: the whole block under the graph's callback lock.
                const juce::ScopedLock lock (g.getCallbackLock());
                g.processBlock (buffer, midi);
                ++blocks;
            }
        });

    for (int round = 0; round < 10; ++round)
    {
        // The block count is taken before the change. The round then waits until five more blocks
        // have played, so that each layout is processed before the next change.
        const int before = blocks;
        choose (*combos[1], round % 2 == 0 ? "Mono" : "Stereo");
        EXPECT_EQ (stereo->getProcessor()->getMainBusNumOutputChannels(), round % 2 == 0 ? 1 : 2);
        while (blocks < before + 5)
            std::this_thread::yield();
    }
    stop = true;
    player.join();
    // Called only after the player thread has been joined, so no block is still running when
    // resources are released.
    g.releaseResources();
}

} // namespace
} // namespace vel::windowtest
