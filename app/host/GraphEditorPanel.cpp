/*
 * Draws the effect graph and loads effects into it by name. The panel listens to the graph as a
 * change broadcaster and repaints on each change. Painting reads the graph's connections and nodes
 * afresh every time, so the panel keeps no drawing state that could fall out of step. A load
 * message arriving through handleMessage becomes a file lookup and a load into the graph, followed
 * by a repaint.
 */
#include "GraphEditorPanel.h"

#include "EffectFolders.h"
#include "MyMessage.h"

namespace vel::host
{

namespace
{
// These are the box sizes in pixels. getNodeBounds insets the drawing area by half of each, so a
// box centred on an edge place still fits inside the panel.
constexpr float nodeWidth = 150.0f, nodeHeight = 30.0f;
}

GraphEditorPanel::GraphEditorPanel (engine::PluginGraph& g, engine::MyPluginList& list) : graph (g), pluginList (list)
{
    setOpaque (true);
    // The listener is registered here and removed in the destructor, so the graph must outlive the
    // panel.
    graph.addChangeListener (this);
}

GraphEditorPanel::~GraphEditorPanel()
{
    graph.removeChangeListener (this);
}

void GraphEditorPanel::updateComponents()
{
    repaint();
}

void GraphEditorPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    updateComponents();
}

bool GraphEditorPanel::loadEffectByName (const juce::String& effectName)
{
    const auto file = getEffectFile (effectName);
    if (!file.existsAsFile())
        return false;

    // A file that fails to load leaves the graph alone; nobody is told.
    graph.loadFrom (file, false, false);
    updateComponents();
    return true;
}

void GraphEditorPanel::handleMessage (const juce::Message& message)
{
    if (const auto* myMessage = dynamic_cast<const ui::MyMessage*> (&message))
        if (myMessage->code == ui::messageCode::loadEffect)
            loadEffectByName (myMessage->text1);
}

juce::Rectangle<float> GraphEditorPanel::getNodeBounds (const juce::AudioProcessorGraph::Node& node) const
{
    // place.x and place.y are read as fractions of the inset area. For example, a 400-wide panel
    // gives an area from 75 to 325, and x = 0.5 centres the box at 75 + 0.5 * 250 = 200.
    const auto place = graph.nodePlace (node.nodeID);
    const auto area = getLocalBounds().toFloat().reduced (nodeWidth / 2, nodeHeight / 2);
    return juce::Rectangle<float> (nodeWidth, nodeHeight)
        .withCentre (
            {area.getX() + (float) place.x * area.getWidth(), area.getY() + (float) place.y * area.getHeight()});
}

void GraphEditorPanel::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colour (0xff26282b));

    g.setColour (juce::Colours::lightgrey);
    // Each connection runs from the bottom centre of its source box to the top centre of its
    // destination box. A connection whose node is no longer found is skipped.
    for (const auto& connection : graph.graph.getConnections())
    {
        const auto* source = graph.graph.getNodeForId (connection.source.nodeID);
        const auto* destination = graph.graph.getNodeForId (connection.destination.nodeID);
        if (source == nullptr || destination == nullptr)
            continue;
        const auto from = getNodeBounds (*source).getCentre().withY (getNodeBounds (*source).getBottom());
        const auto to = getNodeBounds (*destination).getCentre().withY (getNodeBounds (*destination).getY());
        g.drawLine ({from, to}, 1.5f);
    }

    g.setFont (13.0f);
    // Boxes are drawn after the lines, so they cover the line ends.
    for (const auto* node : graph.graph.getNodes())
    {
        const auto box = getNodeBounds (*node);
        g.setColour (juce::Colour (0xff3a6ea5));
        g.fillRoundedRectangle (box, 4.0f);
        g.setColour (juce::Colours::white);
        g.drawFittedText (node->getProcessor()->getName(), box.toNearestInt().reduced (4, 2),
                          juce::Justification::centred, 1);
    }
}

} // namespace vel::host
