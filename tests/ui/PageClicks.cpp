/*
 * Builds mouse events by hand and hands them straight to a control's own mouse handlers, so a
 * page's control reacts as it would to a user pressing and letting go. Every event is made at the
 * moment it is sent, with the control as its only component. The slider helper turns a value into
 * a point on the track and then clicks there.
 */
#include "PageClicks.h"

namespace vel::uitest
{

namespace
{
juce::MouseEvent eventAt (juce::Component& component, juce::Point<float> at, bool buttonDown)
{
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const auto modifiers =
        buttonDown ? juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier) : juce::ModifierKeys();
    // The values are pressure 1 with no tilt or rotation, the control as both event and
    // originating component, the press point and time equal to the current ones, and a click count
    // of 1 with no drag.
    return juce::MouseEvent (mouse, at, modifiers, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &component, &component, now, at, now,
                             1, false);
}
} // namespace

void clickAt (juce::Component& component, juce::Point<float> at)
{
    component.mouseDown (eventAt (component, at, true));
    component.mouseDrag (eventAt (component, at, true));
    component.mouseUp (eventAt (component, at, false));
}

void click (juce::Button& button)
{
    // No drag in between: a button asks the real pointer whether it is still over it, and this
    // one is not.
    const auto at = button.getLocalBounds().getCentre().toFloat();
    // Through a Component reference the public virtual handlers are reachable, and they still
    // dispatch to the button's own overrides.
    auto& component = static_cast<juce::Component&> (button);
    component.mouseDown (eventAt (button, at, true));
    component.mouseUp (eventAt (button, at, false));
}

void clickSliderAt (juce::Slider& slider, double value)
{
    // The value's pixel position is used as y at half the width, so the press lands on a vertical
    // slider's track.
    clickAt (slider, {(float) slider.getWidth() * 0.5f, (float) slider.getPositionOfValue (value)});
}

} // namespace vel::uitest
