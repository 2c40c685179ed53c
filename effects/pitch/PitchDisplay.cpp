/*
 * Polls the reading 30 times a second into a ring of historyLength entries, which is 4 seconds at
 * 120 readings, and repaints. paint prints the newest reading as text beside a graph. The graph
 * plots the whole ring oldest at left, with input and output pitch as dots on a logarithmic axis
 * from lowestHz to highestHz.
 */
#include "PitchDisplay.h"

#include <cmath>

namespace vel::effects
{

PitchDisplay::PitchDisplay (std::function<Reading()> r) : read (std::move (r))
{
    startTimerHz (30);
}

void PitchDisplay::timerCallback()
{
    auto reading = read();
    // A non-finite reading is stored as unvoiced with ratio 1, so it shows as a gap rather than a
    // dot or number.
    if (!std::isfinite (reading.inputHz) || !std::isfinite (reading.pitchRatio))
        reading = {0.0f, 1.0f};
    // newest is advanced before the write, so it always indexes the latest reading.
    newest = (newest + 1) % historyLength;
    history[size_t (newest)] = reading;
    repaint();
}

float PitchDisplay::heightOf (float hz, juce::Rectangle<float> area) const
{
    // Clamps to the axis, then takes the log fraction: sqrt (50 × 2000) ≈ 316 Hz gives 0.5, the
    // middle of the graph.
    const float position = std::log (juce::jlimit (lowestHz, highestHz, hz) / lowestHz) / std::log (highestHz / lowestHz);
    return area.getBottom() - position * area.getHeight();
}

void PitchDisplay::paint (juce::Graphics& g)
{
    const juce::Colour inputColour (0xff9aa7b4), outputColour (0xff54c3f1);
    g.setColour (juce::Colour (0xff1b2430));
    g.fillRoundedRectangle (getLocalBounds().toFloat(), 4.0f);

    auto area = getLocalBounds().reduced (8);
    auto text = area.removeFromLeft (150);
    const auto& now = history[size_t (newest)];
    g.setFont (14.0f);
    auto line = [&g, &text] (juce::Colour colour, const juce::String& s)
    {
        g.setColour (colour);
        g.drawText (s, text.removeFromTop (24), juce::Justification::centredLeft);
    };
    // Zero means unvoiced; the zero-initialised history also reads as unvoiced until it fills.
    if (now.inputHz > 0.0f)
    {
        line (inputColour, "in  " + juce::String (now.inputHz, 1) + " Hz");
        line (outputColour, "out " + juce::String (now.inputHz * now.pitchRatio, 1) + " Hz");
    }
    else
    {
        line (inputColour, "no voiced input");
    }

    const auto graph = area.toFloat();
    g.setColour (juce::Colour (0xff0a3552));
    g.fillRoundedRectangle (graph, 3.0f);
    g.setColour (juce::Colours::white.withAlpha (0.15f));
    // Octave-spaced grid lines, evenly spaced on the log axis.
    for (float hz : {100.0f, 200.0f, 400.0f, 800.0f})
        g.drawHorizontalLine (int (heightOf (hz, graph)), graph.getX(), graph.getRight());

    // Dividing by historyLength - 1 puts the oldest reading on the left edge and the newest on the
    // right edge.
    const float step = graph.getWidth() / float (historyLength - 1);
    for (int i = 0; i < historyLength; ++i)
    {
        // Starting one past newest walks the ring oldest first.
        const auto& r = history[size_t ((newest + 1 + i) % historyLength)];
        // Unvoiced readings draw nothing, leaving a gap in both traces.
        if (r.inputHz <= 0.0f)
            continue;
        const float x = graph.getX() + step * float (i);
        g.setColour (inputColour);
        g.fillEllipse (x - 1.5f, heightOf (r.inputHz, graph) - 1.5f, 3.0f, 3.0f);
        g.setColour (outputColour);
        g.fillEllipse (x - 1.5f, heightOf (r.inputHz * r.pitchRatio, graph) - 1.5f, 3.0f, 3.0f);
    }
}

} // namespace vel::effects
