#include "MyTray.h"

#include "AppFolder.h"
#include "LanguageTables.h"

#include <windows.h>

namespace vel::ui
{

namespace
{
// The taskbar's notification area. Without one (a bare X server, some desktops) the icon would
// become a stray little window of its own.
bool hasNotificationArea()
{
    return FindWindowW (L"Shell_TrayWnd", nullptr) != nullptr;
}
} // namespace

MyTray::MyTray (juce::DocumentWindow* window) : mainWindow (window)
{
    if (hasNotificationArea())
    {
        const auto icon = loadAppImage ("imgs/icon/logo30x30.png");
        setIconImage (icon, icon);
        iconShown = icon.isValid();
    }
    else
    {
        juce::Logger::outputDebugString ("velpanel: the desktop has no notification area; the tray icon is not shown. "
                                         "Start velpanel again to bring its window back.");
    }

    // Shown by Windows' notification area; the framework's tray icon on this system has no
    // tooltip, so here the call leaves nothing to see (the README says so).
    setIconTooltip (getLangText (52));
}

void MyTray::mouseDown (const juce::MouseEvent& event)
{
    if (event.mods.isLeftButtonDown())
        showMainWindow();
    else if (event.mods.isRightButtonDown())
        startTimer (50); // the menu opens once the tray's own click handling is done
}

void MyTray::timerCallback()
{
    stopTimer();

    juce::PopupMenu menu;
    menu.addItem (showMainWindowItem, "Show Main Window");
    menu.addItem (exitItem, "Exit");
    menu.showMenuAsync (juce::PopupMenu::Options().withMousePosition(),
                        [safeThis = juce::Component::SafePointer<MyTray> (this)] (int result)
                        {
                            if (safeThis != nullptr)
                                safeThis->menuItemChosen (result);
                        });
}

void MyTray::menuItemChosen (int result)
{
    if (result == showMainWindowItem)
        showMainWindow();
    else if (result == exitItem)
        if (auto* application = juce::JUCEApplicationBase::getInstance())
            application->systemRequestedQuit();
}

void MyTray::showMainWindow()
{
    if (mainWindow == nullptr)
        return;

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    if (!mainWindow->isVisible())
        mainWindow->setVisible (true);
}

} // namespace vel::ui
