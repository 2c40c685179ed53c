// The panel's application object: start-up and shut-down order, one instance per user, the
// settings store, and the windows that live for the whole run.
#pragma once

#include "InstanceChannel.h"
#include "MainLook.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace vel::ui
{

class MyFlashWindow;
class MyTray;

class pelmorApplication : public juce::JUCEApplication
{
public:
    // Defined in MainWindow.h; the application owns one for the whole run.
    class MainWindow;

    pelmorApplication();
    ~pelmorApplication() override;

    const juce::String getApplicationName() override { return "KR57"; }
    const juce::String getApplicationVersion() override { return "1.0.0"; }
    bool moreThanOneInstanceAllowed() override { return false; }

    bool initialiseApp() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;
    // Quits at once, with no confirmation; the tray's Exit and the session-end handler both come
    // here.
    void systemRequestedQuit() override { quit(); }
    void suspended() override {}
    void resumed() override {}
    void memoryWarningReceived() override {}
    bool backButtonPressed() override { return false; }

    // Null before initialise and after shutdown.
    MainWindow* getMainWindow() noexcept { return mainWindow.get(); }
    MyTray* getTray() noexcept { return tray.get(); }
    juce::ApplicationProperties* getSettings() noexcept { return settings.get(); }
    MainLook& getMainLook() noexcept { return mainLook; }

private:
    void makeInstanceChannel();

    // Declared first, so destroyed after every window that uses it; the destructor also clears the
    // default look before this member goes.
    MainLook mainLook;
    juce::ApplicationCommandManager commandManager;
    std::unique_ptr<juce::ApplicationProperties> settings;
    std::unique_ptr<MainWindow> mainWindow;
    // Lives only inside initialise, while the component plug-ins load.
    std::unique_ptr<MyFlashWindow> splash;
    std::unique_ptr<MyTray> tray;
    // Created in initialiseApp before initialise runs, and released last in shutdown.
    std::unique_ptr<InstanceChannel> instanceChannel;
};

} // namespace vel::ui
