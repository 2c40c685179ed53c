/*
 * Helpers the plug-in window tests share. shownTexts walks a component tree and gathers the texts
 * it shows; makeMainWindow builds a visible window with a native title bar. WindowsTest::SetUp
 * builds the main window, then the chain graph, then a window host over that graph, and TearDown
 * takes them down in reverse order before settling. nodeFor and toneNode look nodes up in the
 * chain's graph each time they are called, so a removed node comes back null.
 */
#include "WindowTestSupport.h"

namespace vel::windowtest
{

juce::StringArray shownTexts (const juce::Component& component)
{
    juce::StringArray texts;
    if (auto* label = dynamic_cast<const juce::Label*> (&component))
        texts.add (label->getText());
    if (auto* button = dynamic_cast<const juce::Button*> (&component))
        texts.add (button->getButtonText());
    if (auto* combo = dynamic_cast<const juce::ComboBox*> (&component))
        texts.add (combo->getText());
    if (auto* list = dynamic_cast<const juce::ListBox*> (&component))
        texts.add (list->getName());
    // Depth first: a component's own texts come before its children's, and the children's in child
    // order, so a test can check what comes before what.
    for (auto* child : component.getChildren())
        texts.addArray (shownTexts (*child));
    return texts;
}

std::unique_ptr<juce::DocumentWindow> makeMainWindow (juce::Rectangle<int> bounds)
{
    auto window =
        std::make_unique<juce::DocumentWindow> ("Main", juce::Colours::darkgrey, juce::DocumentWindow::closeButton);
    window->setUsingNativeTitleBar (true);
    window->setBounds (bounds);
    window->setVisible (true);
    return window;
}

void WindowsTest::SetUp()
{
    // Made before the chain and its host, so any window the host opens is created after it.
    mainWindow = makeMainWindow ({300, 200, 640, 480});
    chain = std::make_unique<graphtest::ChainGraph> (installation);
    host = std::make_unique<PluginWindowHost> (*chain->graph);
}

void WindowsTest::TearDown()
{
    // The host goes before the graph it was built on, and the main window last.
    host.reset();
    chain.reset();
    mainWindow.reset();
    graphtest::settle();
}

juce::AudioProcessorGraph::Node::Ptr WindowsTest::nodeFor (graphtest::NodeID id) const
{
    return chain->graph->graph.getNodeForId (id);
}

juce::AudioProcessorGraph::Node::Ptr WindowsTest::toneNode() const
{
    return nodeFor (chain->tone);
}

} // namespace vel::windowtest
