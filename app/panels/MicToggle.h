// An effect button of the microphone page: a 90 x 40 picture, lit while chosen, with its text
// centred on it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::panels
{

class MicToggle : public juce::ToggleButton
{
public:
    static constexpr int pictureWidth = 90;
    static constexpr int pictureHeight = 40;

    explicit MicToggle (const juce::String& text = {});

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    juce::Image onPicture, offPicture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MicToggle)
};

} // namespace vel::panels
