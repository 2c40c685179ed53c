// What the About window shows: a line about the product and a link the user can follow.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class AboutContent : public juce::Component, public juce::Button::Listener
{
public:
    AboutContent();

    void resized() override;
    void buttonClicked (juce::Button*) override {}

    const juce::Label& getLabel() const noexcept { return label; }
    juce::HyperlinkButton& getLink() noexcept { return link; }

private:
    juce::Label label;
    juce::HyperlinkButton link;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AboutContent)
};

} // namespace vel::ui
