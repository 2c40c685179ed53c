// The drawn window buttons shared by the top bar and the settings window.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

// An X from corner to corner of a unit square.
juce::Path makeCrossShape();

// One line across the middle of a unit square.
juce::Path makeMinimiseShape();

// White in every state, with a drop shadow.
void styleWindowButton (juce::ShapeButton& button, const juce::Path& shape);

} // namespace vel::ui
