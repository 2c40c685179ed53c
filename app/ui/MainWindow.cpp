/*
 * Builds the main window around a MainComponent: no title bar height, the application icon, not
 * resizable, centred at its content's size and shown at once. Command messages minimise or hide
 * the window, or pass the text-reload command on to the content; any other code goes to the
 * DocumentWindow handler.
 */
#include "MainWindow.h"

#include "Artwork.h"
#include "LanguageTables.h"
#include "MyMessage.h"

namespace vel::ui
{

pelmorApplication::MainWindow::MainWindow (std::unique_ptr<HeadsetSteps> steps)
    : juce::DocumentWindow (
          getLangText (52),
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
          juce::DocumentWindow::minimiseButton | juce::DocumentWindow::closeButton, true),
      tooltipWindow (this, 300)
{
    setTitleBarHeight (0);
    setUsingNativeTitleBar (false);

    icon = artwork::makeAppIcon (64);
    setIcon (icon);

    // The raw pointer is kept alongside ownership; the window owns the component, and the pointer
    // stays usable until clearContentComponent in the destructor.
    mainComponent = new MainComponent (std::move (steps));
    setContentOwned (mainComponent, true);

    if (getName() != getLangText (52))
        setName (getLangText (52));
    setResizable (false, false);
    // With content resizing on, the window has already taken the content's size, so this only
    // centres it.
    centreWithSize (getWidth(), getHeight());
    setVisible (true);
}

pelmorApplication::MainWindow::~MainWindow()
{
    clearContentComponent();
}

void pelmorApplication::MainWindow::handleCommandMessage (int command)
{
    switch (command)
    {
        case commandId::minimiseMainWindow:
            setMinimised (true);
            break;
        case commandId::hideMainWindow:
            setVisible (false);
            break;
        case commandId::reloadTexts:
            // Re-posted rather than called, so the content reloads later on the message thread,
            // after messages already queued.
            if (mainComponent != nullptr)
                mainComponent->postCommandMessage (commandId::reloadTexts);
            break;
        default:
            juce::DocumentWindow::handleCommandMessage (command);
            break;
    }
}

} // namespace vel::ui
