// Mouse events delivered to the pages' real controls, as the window would deliver a user's clicks.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::uitest
{

// Presses the left button on the component at the point and lets it go there.
void clickAt (juce::Component& component, juce::Point<float> at);

// A click in the middle of a button.
void click (juce::Button& button);

// Presses on the slider where it shows value, drags there and lets go: the user clicking the track.
void clickSliderAt (juce::Slider& slider, double value);

} // namespace vel::uitest
