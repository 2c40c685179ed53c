// Stands where a page of the right panel goes until that page is built: its title in the page's
// own style and a line saying the page is not part of this build yet.
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

class PagePlaceholder : public juce::Component
{
public:
    // titleEntry: the language entry of the page's title.
    PagePlaceholder (const juce::String& componentName, int titleEntry);

    void paint (juce::Graphics& g) override;

    // Called with the 8001 refresh, as the real pages are.
    void reloadTexts();

    int getLayoutCount() const noexcept { return layoutCount; }
    void resized() override { ++layoutCount; }

private:
    int titleEntry;
    juce::String title;
    int layoutCount = 0;
};

} // namespace vel::ui
