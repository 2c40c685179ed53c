/*
 * A modal window that owns an AboutContent; showModal runs it on the stack and returns 1 once the
 * close button ends the loop.
 */
#include "AboutDlg.h"

#include "LanguageTables.h"

namespace vel::ui
{

AboutDlg::AboutDlg()
    : juce::DocumentWindow (
          getLangText (46),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (true);
    content = new AboutContent();
    // With false, the window is not sized to the content, so centreWithSize decides its size.
    setContentOwned (content, false);
}

int AboutDlg::showModal()
{
    AboutDlg dialog;
    dialog.centreWithSize (width, height);
    dialog.setVisible (true);
    return dialog.runModalLoop();
}

} // namespace vel::ui
