/*
 * Builds three image buttons from picture sets under imgs/left and stacks them in a column, with
 * translated captions painted beneath. The selected button is kept drawn as pressed. The tables
 * below are indexed by Page value, so their order has to follow the enum. A click selects the page
 * and posts its code to the target listener.
 */
#include "LeftPanel.h"

#include "AppFolder.h"
#include "LanguageTables.h"
#include "MyMessage.h"

namespace vel::ui
{

namespace
{
constexpr const char* pictureNames[] = {"vol", "eq", "mic"};
constexpr int pageCodes[] = {messageCode::showVolumePage, messageCode::showEqualiserPage,
                             messageCode::showMicrophonePage};
constexpr int captionEntries[] = {3, 4, 6};
// Captions sit near each button's bottom edge as laid out in resized, where the bottoms fall at
// 130, 280 and 430.
constexpr int captionTops[] = {125, 275, 425};
} // namespace

LeftPanel::LeftPanel (juce::MessageListener* messageTarget) : target (messageTarget)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const juce::String base = juce::String ("imgs/left/") + pictureNames[i];
        pictures[i] = {loadAppImage (base + "-normal.png"), loadAppImage (base + "-over.png"),
                       loadAppImage (base + "-down.png")};

        buttons[i] = std::make_unique<juce::ImageButton> (pictureNames[i]);
        buttons[i]->setMouseCursor (juce::MouseCursor::PointingHandCursor);
        buttons[i]->addListener (this);
        addAndMakeVisible (*buttons[i]);
    }

    select (volumePage);
}

void LeftPanel::select (Page page)
{
    selected = page;

    for (size_t i = 0; i < buttons.size(); ++i)
    {
        const auto& set = pictures[i];
        // The selected button uses its down picture for every state, so hovering over it shows no
        // change.
        if ((int) i == (int) page)
            buttons[i]->setImages (false, true, true, set.down, 1.0f, {}, set.down, 1.0f, {}, set.down, 1.0f, {});
        else
            buttons[i]->setImages (false, true, true, set.normal, 1.0f, {}, set.over, 1.0f, {}, set.down, 1.0f, {});
    }
}

void LeftPanel::paint (juce::Graphics& g)
{
    g.setColour (juce::Colour (0xff000000));
    g.setFont (juce::Font (20.0f, juce::Font::bold));

    for (size_t i = 0; i < 3; ++i)
        g.drawText (getLangText (captionEntries[i]), 0, captionTops[i], 150, 20, juce::Justification::centred, true);
}

void LeftPanel::resized()
{
    buttons[volumePage]->setBounds (15, 10, 120, 120);
    // Each button starts 30 px below the previous one: tops at 10, 160 and 310.
    buttons[equaliserPage]->setBounds (15, buttons[volumePage]->getBottom() + 30, 120, 120);
    buttons[microphonePage]->setBounds (15, buttons[equaliserPage]->getBottom() + 30, 120, 120);
}

void LeftPanel::buttonClicked (juce::Button* button)
{
    for (size_t i = 0; i < buttons.size(); ++i)
    {
        // Buttons are matched by pointer; a button not among the three is ignored.
        if (button != buttons[i].get())
            continue;

        select ((Page) i);
        postMyMessage (target, pageCodes[i]);
        return;
    }
}

} // namespace vel::ui
