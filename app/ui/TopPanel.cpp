/*
 * Builds the top bar's children, lays them out at fixed offsets from the right edge, and turns
 * clicks into actions on the window that holds the bar. Close and minimise become command messages
 * posted to the top-level component, while settings and help open their dialogs. Labels,
 * background and logo let mouse clicks through, so a press anywhere except on a button reaches
 * mouseDown and starts dragging the whole window.
 */
#include "TopPanel.h"

#include "AboutDlg.h"
#include "AppFolder.h"
#include "LanguageTables.h"
#include "MyMessage.h"
#include "SetDlg.h"
#include "WindowButtons.h"

namespace vel::ui
{

namespace
{
void showImageInEveryState (juce::ImageButton& button, const juce::Image& image)
{
    // The normal picture is at full opacity, dimmed to 0.7 under the mouse and to 0.9 while
    // pressed, with no overlay colour; it rescales with the button and keeps its proportions.
    button.setImages (false, true, true, image, 1.0f, {}, image, 0.7f, {}, image, 0.9f, {});
}

void styleLabel (juce::Label& label)
{
    label.setColour (juce::Label::textColourId, juce::Colours::white);
    label.setJustificationType (juce::Justification::centred);
    // Clicks fall through to the panel, so a drag that starts on a label still moves the window.
    label.setInterceptsMouseClicks (false, false);
}
} // namespace

TopPanel::TopPanel()
    : logoEnabledImage (loadAppImage ("imgs/top/mask-logo-enable.png")),
      logoDisabledImage (loadAppImage ("imgs/top/mask-logo-disable.png")),
      closeButton ("close", juce::Colours::white, juce::Colours::white, juce::Colours::white),
      minimiseButton ("minimise", juce::Colours::white, juce::Colours::white, juce::Colours::white),
      settingsButton ("settings"), helpButton ("help")
{
    background.setImage (loadAppImage ("imgs/top/top.png"), juce::RectanglePlacement::centred);
    // It passes clicks through so that the panel's own mouseDown sees them.
    background.setInterceptsMouseClicks (false, false);

    styleWindowButton (closeButton, makeCrossShape());
    styleWindowButton (minimiseButton, makeMinimiseShape());

    styleLabel (setLabel);
    styleLabel (helpLabel);

    // The disabled logo comes first, matching logoEnabled's initial false, until setLogoEnabled is
    // called.
    logoMask.setImage (logoDisabledImage, juce::RectanglePlacement::centred);
    logoMask.setInterceptsMouseClicks (false, false);

    showImageInEveryState (settingsButton, loadAppImage ("imgs/top/btn-set-normal.png"));
    showImageInEveryState (helpButton, loadAppImage ("imgs/top/btn-help-normal.png"));
    settingsButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);
    helpButton.setMouseCursor (juce::MouseCursor::PointingHandCursor);

    for (auto* button : {static_cast<juce::Button*> (&closeButton), static_cast<juce::Button*> (&minimiseButton),
                         static_cast<juce::Button*> (&settingsButton), static_cast<juce::Button*> (&helpButton)})
        button->addListener (this);

    // Children added later are painted on top, so the background goes first and sits behind
    // everything.
    addAndMakeVisible (background);
    addAndMakeVisible (closeButton);
    addAndMakeVisible (minimiseButton);
    addAndMakeVisible (setLabel);
    addAndMakeVisible (helpLabel);
    addAndMakeVisible (logoMask);
    addAndMakeVisible (settingsButton);
    addAndMakeVisible (helpButton);

    reloadTexts();
}

void TopPanel::resized()
{
    background.setBounds (getLocalBounds());
    // For example, at a width of 800 the close button is at x 775 and minimise at 745; the
    // settings button is at 600 and help at 660.
    closeButton.setBounds (getWidth() - 25, 5, 20, 20);
    minimiseButton.setBounds (closeButton.getX() - 30, 5, 20, 20);
    logoMask.setBounds (45, 10, 60, 60);
    settingsButton.setBounds (getWidth() - 200, 10, 30, 30);
    helpButton.setBounds (settingsButton.getRight() + 30, 10, 30, 30);

    // A label is 20 px wider than its button on each side and 20 px tall, directly below it: under
    // a 30 px button at x 600 that gives x 580, width 70, y 40.
    const auto under = [] (const juce::Component& button)
    { return juce::Rectangle<int> (button.getX() - 20, button.getBottom(), button.getWidth() + 40, 20); };
    setLabel.setBounds (under (settingsButton));
    helpLabel.setBounds (under (helpButton));
}

void TopPanel::reloadTexts()
{
    // Texts are set without a change notification, so nothing reacts to the relabelling.
    setLabel.setText (getLangText (1), juce::dontSendNotification);
    helpLabel.setText (getLangText (2), juce::dontSendNotification);
}

void TopPanel::setLogoEnabled (bool enabled)
{
    logoEnabled = enabled;
    logoMask.setImage (enabled ? logoEnabledImage : logoDisabledImage, juce::RectanglePlacement::centred);
}

void TopPanel::postToWindow (int command)
{
    // If the panel itself is the top-level component, there is no window above it to take the
    // command, and nothing is posted.
    if (auto* window = getTopLevelComponent(); window != nullptr && window != this)
        window->postCommandMessage (command);
}

void TopPanel::buttonClicked (juce::Button* button)
{
    if (button == &closeButton)
        postToWindow (commandId::hideMainWindow);
    else if (button == &minimiseButton)
        postToWindow (commandId::minimiseMainWindow);
    else if (button == &settingsButton)
        SetDlg::showModal (getTopLevelComponent());
    else if (button == &helpButton)
        AboutDlg::showModal();
}

// The dragger records the window's start position here, so this call has to come before any
// dragComponent. The event is converted to the window's coordinates because the window, not the
// panel, is what moves.
void TopPanel::mouseDown (const juce::MouseEvent& event)
{
    if (auto* window = getTopLevelComponent())
        dragger.startDraggingComponent (window, event.getEventRelativeTo (window));
}

void TopPanel::mouseDrag (const juce::MouseEvent& event)
{
    // No constrainer is passed, so the window can be dragged anywhere.
    if (auto* window = getTopLevelComponent())
        dragger.dragComponent (window, event.getEventRelativeTo (window), nullptr);
}

} // namespace vel::ui
