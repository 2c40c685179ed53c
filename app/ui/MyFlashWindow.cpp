/*
 * A borderless 300 x 100 window on black whose only content is the start-up picture, centred,
 * filling the window and shown as soon as it is built.
 */
#include "MyFlashWindow.h"

#include "AppFolder.h"

namespace vel::ui
{

FlashContent::FlashContent()
{
    picture.setImage (loadAppImage ("imgs/icon/init-dlg.jpg"), juce::RectanglePlacement::centred);
    addAndMakeVisible (picture);
    setSize (300, 100);
}

void FlashContent::resized()
{
    picture.setBounds (getLocalBounds());
}

MyFlashWindow::MyFlashWindow()
    : juce::DocumentWindow ({}, juce::Colour (0xff000000),
                            juce::DocumentWindow::minimiseButton | juce::DocumentWindow::maximiseButton, true)
{
    setUsingNativeTitleBar (false);
    // false keeps the window from taking the content's size; centreWithSize below fixes both.
    setContentOwned (new FlashContent(), false);
    centreWithSize (300, 100);
    setTitleBarHeight (0);
    setVisible (true);
}

} // namespace vel::ui
