/*
 * Wraps a SetWin in a window without a title bar. showModal builds one on the stack, centres it at
 * SetWin's size and blocks in runModalLoop until the close button exits the modal state with 1,
 * which it returns.
 */
#include "SetDlg.h"

#include "LanguageTables.h"

namespace vel::ui
{

SetDlg::SetDlg (juce::Component* mainWindow)
    : juce::DocumentWindow (
          getLangText (44),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::closeButton, true)
{
    setUsingNativeTitleBar (false);
    setTitleBarHeight (0);
    setWin = new SetWin (mainWindow);
    // false keeps the size that centreWithSize gives the window, instead of taking the content's.
    setContentOwned (setWin, false);
}

int SetDlg::showModal (juce::Component* mainWindow)
{
    SetDlg dialog (mainWindow);
    dialog.centreWithSize (width, height);
    dialog.setVisible (true);
    return dialog.runModalLoop();
}

} // namespace vel::ui
