#include "PelmorApplication.h"

#include "ComponentSlots.h"
#include "LanguageTables.h"
#include "MainWindow.h"
#include "MessageBoxes.h"
#include "MyFlashWindow.h"
#include "MyTray.h"
#include "PanelCommandLine.h"
#include "SettingsStore.h"

#include <velplatform.h>
#include <windows.h>

#include <cstdio>

namespace vel::ui
{

namespace
{
// Log-off and shut-down end the panel the way "Exit" does, so the settings store is written. The
// handler runs on a thread of its own; the quit itself happens on the message thread.
BOOL endOfSession (DWORD)
{
    juce::MessageManager::callAsync (
        []
        {
            if (auto* app = juce::JUCEApplicationBase::getInstance())
                app->systemRequestedQuit();
        });
    return TRUE;
}
} // namespace

pelmorApplication::pelmorApplication()
{
    // The first window title is taken from the tables, so they are read before anything is built.
    loadLanguages();
}

pelmorApplication::~pelmorApplication()
{
    juce::LookAndFeel::setDefaultLookAndFeel (nullptr);
}

bool pelmorApplication::initialiseApp()
{
    // The framework's single-instance check uses one lock for all users and a broadcast that never
    // arrives here; the instance channel does both per user.
    makeInstanceChannel();
    if (!moreThanOneInstanceAllowed() && !instanceChannel->claim())
    {
        if (!InstanceChannel::tell (getCommandLineParameters()))
            juce::Logger::outputDebugString ("velpanel: another copy is running but did not answer.");
        return false;
    }

    initialise (getCommandLineParameters());
    return !juce::MessageManager::getInstance()->hasStopMessageBeenSent();
}

void pelmorApplication::makeInstanceChannel()
{
    if (instanceChannel == nullptr)
        instanceChannel =
            std::make_unique<InstanceChannel> ([this] (const juce::String& line) { anotherInstanceStarted (line); });
}

void pelmorApplication::initialise (const juce::String& commandLine)
{
    const auto options = PanelCommandLine::parse (commandLine);
    // Before anything reaches for the headset: the host of the chosen system folder is the one.
    if (options.systemFolder.isNotEmpty())
        VelSetSystemFolder (options.systemFolder.toRawUTF8());
    else if (options.missingFolder)
        std::fprintf (stderr, "velpanel: --system-dir needs a folder; the default system folder is used.\n");

    installMessageBoxHandler();
    SetConsoleCtrlHandler (endOfSession, TRUE);
    mainLook.applyPanelColours();
    // Dialogs and menus are not children of the main window; they need the same look and typeface.
    juce::LookAndFeel::setDefaultLookAndFeel (&mainLook);

    settings = std::make_unique<juce::ApplicationProperties>();
    settings->setStorageParameters (getSettingsOptions());
    setAppProperties (settings.get());

    splash = std::make_unique<MyFlashWindow>();

    // The component plug-ins are loaded while the splash window shows. One that is missing or
    // broken leaves its slot empty, and everything that borrows it works without it.
    if (const auto failed = engine::loadComponents(); failed.isNotEmpty())
        juce::Logger::outputDebugString ("velpanel: " + failed);

    mainWindow = std::make_unique<MainWindow>();
    mainWindow->setLookAndFeel (&mainLook);

    splash.reset();

    if (options.wantsHidden())
        mainWindow->setVisible (false);

    tray = std::make_unique<MyTray> (mainWindow.get());

    // Listening last means a second start is answered only by a panel that is fully up; until
    // then it keeps trying.
    makeInstanceChannel();
    instanceChannel->listen();
}

void pelmorApplication::shutdown()
{
    SetConsoleCtrlHandler (endOfSession, FALSE);
    tray.reset();
    mainWindow.reset();

    setAppProperties (nullptr);
    settings.reset();

    // The component plug-ins go last, after everything that borrowed them.
    engine::releaseComponents();

    instanceChannel.reset();
}

void pelmorApplication::anotherInstanceStarted (const juce::String&)
{
    if (mainWindow == nullptr)
        return;

    if (mainWindow->isMinimised())
        mainWindow->setMinimised (false);
    mainWindow->setVisible (true);
    mainWindow->toFront (true);
}

} // namespace vel::ui
