// The on/off switch of the equaliser, microphone and volume pages: a switch picture of 60 x 26
// with the button's text to its right.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::panels
{

class MyToggle : public juce::ToggleButton
{
public:
    static constexpr int switchWidth = 60;
    static constexpr int switchHeight = 26;

    explicit MyToggle (const juce::String& text = {});

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    juce::Image onPicture, offPicture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MyToggle)
};

} // namespace vel::panels
