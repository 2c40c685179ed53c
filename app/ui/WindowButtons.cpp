#include "WindowButtons.h"

namespace vel::ui
{

namespace
{
constexpr float strokeThickness = 0.15f;
}

juce::Path makeCrossShape()
{
    juce::Path lines;
    lines.startNewSubPath (0.0f, 0.0f);
    lines.lineTo (1.0f, 1.0f);
    lines.startNewSubPath (1.0f, 0.0f);
    lines.lineTo (0.0f, 1.0f);

    juce::Path shape;
    juce::PathStrokeType (strokeThickness).createStrokedPath (shape, lines);
    return shape;
}

juce::Path makeMinimiseShape()
{
    juce::Path line;
    line.startNewSubPath (0.0f, 0.5f);
    line.lineTo (1.0f, 0.5f);

    juce::Path shape;
    juce::PathStrokeType (strokeThickness).createStrokedPath (shape, line);
    return shape;
}

void styleWindowButton (juce::ShapeButton& button, const juce::Path& shape)
{
    button.setColours (juce::Colours::white, juce::Colours::white, juce::Colours::white);
    // Kept in proportion, so the minimise line stays a line; the shadow keeps the white shapes
    // visible on light pictures too.
    button.setShape (shape, false, true, true);
}

} // namespace vel::ui
