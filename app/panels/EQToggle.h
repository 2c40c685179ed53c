// A choice button of the equaliser page: a 76 x 36 picture, lit while chosen or under the mouse,
// with its text centred on it.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::panels
{

class EQToggle : public juce::ToggleButton
{
public:
    static constexpr int pictureWidth = 76;
    static constexpr int pictureHeight = 36;

    EQToggle();

    void paintButton (juce::Graphics& g, bool isMouseOver, bool isButtonDown) override;

private:
    juce::Image onPicture, offPicture;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (EQToggle)
};

} // namespace vel::panels
