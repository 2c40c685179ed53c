/*
 * Draws the reduction meter from values it polls on a timer. Each tick reads the processor's
 * figure, smooths it into shownDb and a slowly falling peakDb, then repaints the bar, the peak
 * line and the text.
 */
#include "ReductionMeter.h"

#include <algorithm>
#include <cmath>

namespace vel::denoise
{

ReductionMeter::ReductionMeter (std::function<float()> readReductionDb) : read (std::move (readReductionDb))
{
    startTimerHz (30);
}

void ReductionMeter::timerCallback()
{
    // A non-finite reading counts as 0 dB, and the rest are held to 0..rangeDb, so the bar never
    // runs past its track.
    const float now = std::clamp (std::isfinite (read()) ? read() : 0.0f, 0.0f, rangeDb);
    // Fast attack, gentle release, as level meters do.
    shownDb = now > shownDb ? now : shownDb + 0.25f * (now - shownDb);
    // The peak falls 0.3 dB a tick, 9 dB a second at 30 Hz, but never below the level shown.
    peakDb = std::max (shownDb, peakDb - 0.3f);
    repaint();
}

void ReductionMeter::paint (juce::Graphics& g)
{
    const auto area = getLocalBounds().toFloat();
    g.setColour (juce::Colour (0xff1b2430));
    g.fillRoundedRectangle (area, 3.0f);

    const auto bar = area.reduced (2.0f);
    g.setColour (juce::Colour (0xff54c3f1));
    // Width scales linearly with dB: 18 dB of reduction fills half of the 36 dB track.
    g.fillRoundedRectangle (bar.withWidth (bar.getWidth() * shownDb / rangeDb), 2.0f);
    g.setColour (juce::Colours::white.withAlpha (0.8f));
    const float peakX = bar.getX() + bar.getWidth() * peakDb / rangeDb;
    g.drawLine (peakX, bar.getY(), peakX, bar.getBottom(), 2.0f);

    g.setColour (juce::Colours::white);
    g.setFont (12.0f);
    g.drawText ("-" + juce::String (shownDb, 1) + " dB", getLocalBounds().reduced (6, 0),
                juce::Justification::centredRight);
}

} // namespace vel::denoise
