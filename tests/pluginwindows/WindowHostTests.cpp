// The window host between a real graph document and its windows: an effect file that says a window
// was open opens it centred over the main window, wherever it last was; windows go with the nodes
// and graphs they show; the graph's I/O nodes stand for the audio settings.
#include "InternalPluginFormat.h"
#include "WindowTestSupport.h"

namespace vel::windowtest
{
namespace
{

using WindowHost = WindowsTest;

// Where a window centred at 400 x 300 over the main window has its top left corner.
juce::Point<int> centredOver (const juce::Component& mainWindow)
{
    return mainWindow.getBounds().getCentre() -
           juce::Point<int> (PluginWindow::initialWidth / 2, PluginWindow::initialHeight / 2);
}

TEST_F (WindowHost, AFileSayingTheEditorWasOpenOpensItCentredOverTheMainWindowWhateverItsStoredPlace)
{
    auto tone = toneNode();
    tone->properties.set ("uiopen_Normal", 1);
    tone->properties.set ("uiLastX_Normal", 10);
    tone->properties.set ("uiLastY_Normal", 20);
    const auto file = installation.file ("effect/open.efx");
    ASSERT_TRUE (chain->graph->saveDocument (file).wasOk());

    const juce::Rectangle<int> mainPlaces[] = {{300, 200, 640, 480}, {40, 420, 500, 400}};
    for (const auto mainPlace : mainPlaces)
    {
        SCOPED_TRACE (mainPlace.toString());
        mainWindow->setBounds (mainPlace);
        graphtest::settle();

        auto loaded = installation.makeGraph();
        PluginWindowHost loadedHost (*loaded);
        ASSERT_TRUE (loaded->loadFrom (file, false).wasOk());
        graphtest::settle();

        ASSERT_EQ (loadedHost.getNumWindows(), 1);
        auto* window = loadedHost.getWindowFor (chain->tone, PluginWindowType::normal);
        ASSERT_NE (window, nullptr);
        EXPECT_TRUE (window->isVisible());
        EXPECT_EQ (window->getContentComponent(), window->node->getProcessor()->getActiveEditor());
        EXPECT_EQ (window->getPosition(), centredOver (*mainWindow));

        // The place it was opened at is what the node remembers now, and a move is remembered too.
        auto loadedTone = loaded->graph.getNodeForId (chain->tone);
        EXPECT_EQ (static_cast<int> (loadedTone->properties["uiLastX_Normal"]), window->getX());
        EXPECT_EQ (static_cast<int> (loadedTone->properties["uiLastY_Normal"]), window->getY());
        window->setTopLeftPosition (70, 80);
        EXPECT_EQ (static_cast<int> (loadedTone->properties["uiLastX_Normal"]), 70);
        EXPECT_EQ (static_cast<int> (loadedTone->properties["uiLastY_Normal"]), 80);
    }
}

TEST_F (WindowHost, AFileSayingAWindowWasClosedOpensNone)
{
    auto tone = toneNode();
    tone->properties.set ("uiopen_Debug", 0);
    const auto file = installation.file ("closed.efx");
    ASSERT_TRUE (chain->graph->saveDocument (file).wasOk());

    auto loaded = installation.makeGraph();
    PluginWindowHost loadedHost (*loaded);
    ASSERT_TRUE (loaded->loadFrom (file, false).wasOk());
    graphtest::settle();
    EXPECT_EQ (loadedHost.getNumWindows(), 0);
}

TEST_F (WindowHost, WindowsGoWithTheirNodeAndWithTheGraphTheyShow)
{
    auto* toneWindow = host->showWindowFor (toneNode(), PluginWindowType::normal);
    ASSERT_NE (toneWindow, nullptr);
    ASSERT_NE (host->showWindowFor (nodeFor (chain->denoise), PluginWindowType::generic), nullptr);

    // The only VST3 instance goes with its window, and with it the host's run loop for plug-in
    // editors, while the plug-in's own descriptor may be waiting in the same event loop round.
    chain->graph->graph.removeNode (chain->tone);
    graphtest::settle();
    EXPECT_EQ (host->getWindowFor (chain->tone, PluginWindowType::normal), nullptr);
    EXPECT_NE (host->getWindowFor (chain->denoise, PluginWindowType::generic), nullptr);

    chain->graph->startNewEffect();
    graphtest::settle();
    EXPECT_EQ (host->getNumWindows(), 0) << "a new effect closes the windows of the old one";
}

TEST_F (WindowHost, GraphAndHostMayGoInEitherOrderWithWindowsOpen)
{
    // The graph first: it closes the windows through the host, which stays behind empty.
    {
        auto graph = installation.makeGraph();
        PluginWindowHost windows (*graph);
        graph->graph.addNode (graphtest::createPlugin (installation, "VT Space"), graphtest::NodeID (7));
        ASSERT_NE (windows.showWindowFor (graph->graph.getNodeForId (graphtest::NodeID (7)), PluginWindowType::normal),
                   nullptr);
        graph.reset();
        EXPECT_EQ (windows.getNumWindows(), 0);
        windows.closeWindowsOfRemovedNodes();
    }
    // The host first: the graph no longer reaches it.
    {
        auto graph = installation.makeGraph();
        auto windows = std::make_unique<PluginWindowHost> (*graph);
        graph->graph.addNode (graphtest::createPlugin (installation, "VT Space"), graphtest::NodeID (7));
        ASSERT_NE (windows->showWindowFor (graph->graph.getNodeForId (graphtest::NodeID (7)), PluginWindowType::debug),
                   nullptr);
        windows.reset();
        EXPECT_EQ (graph->getWindowHost(), nullptr);
        graph->startNewEffect();
        graphtest::settle();
    }
}

TEST_F (WindowHost, TheGraphsInputAndOutputNodesStandForTheAudioSettings)
{
    const juce::String ioNames[] = {engine::InternalPluginFormat::inputNodeName(),
                                    engine::InternalPluginFormat::outputNodeName()};
    for (const auto& name : ioNames)
    {
        SCOPED_TRACE (name);
        juce::AudioProcessorGraph::Node::Ptr node = graphtest::nodeNamed (*chain->graph, name);
        ASSERT_NE (node, nullptr);

        // Without audio settings to show, the node's parameters (none) in the generic editor.
        auto* window = host->showWindowFor (node, PluginWindowType::normal);
        ASSERT_NE (window, nullptr);
        EXPECT_NE (dynamic_cast<juce::GenericAudioProcessorEditor*> (window->getContentComponent()), nullptr);
        window->closeButtonPressed();

        int shown = 0;
        host->onAudioSettingsRequested = [&shown] { ++shown; };
        chain->graph->openWindowFor (node, PluginWindowType::normal);
        EXPECT_EQ (shown, 1);
        EXPECT_EQ (host->getNumWindows(), 0);
        EXPECT_NE (host->showWindowFor (node, PluginWindowType::generic), nullptr) << "other types still open";
        host->onAudioSettingsRequested = nullptr;
        host->closeAllWindows();
    }
}

} // namespace
} // namespace vel::windowtest
