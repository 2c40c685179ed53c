// The navigation bar on the left: volume, equaliser and microphone buttons. The selected one keeps
// its pressed picture; a click posts the page's code to the main window's content.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace vel::ui
{

class LeftPanel : public juce::Component, public juce::Button::Listener
{
public:
    enum Page
    {
        volumePage,
        equaliserPage,
        microphonePage
    };

    explicit LeftPanel (juce::MessageListener* target);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void buttonClicked (juce::Button* button) override;

    Page getSelectedPage() const noexcept { return selected; }
    juce::Button& getButton (Page page) noexcept { return *buttons[(size_t) page]; }

private:
    struct Pictures
    {
        juce::Image normal, over, down;
    };

    void select (Page page);

    juce::MessageListener* target;
    std::array<Pictures, 3> pictures;
    std::array<std::unique_ptr<juce::ImageButton>, 3> buttons;
    Page selected = volumePage;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LeftPanel)
};

} // namespace vel::ui
