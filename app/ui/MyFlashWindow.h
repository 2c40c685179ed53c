// The splash window shown while the panel loads its components at start-up.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class FlashContent : public juce::Component
{
public:
    FlashContent();
    void resized() override;

private:
    juce::ImageComponent picture;
};

class MyFlashWindow : public juce::DocumentWindow
{
public:
    MyFlashWindow();

    juce::BorderSize<int> getBorderThickness() override { return {}; }
};

} // namespace vel::ui
