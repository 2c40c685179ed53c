// The application object in this process: start-up with and without "hide", the window's size and
// title, hiding instead of closing, a second start, page switching, the tray's Exit and what the
// settings file holds afterwards.
#include "LanguageTables.h"
#include "MainWindow.h"
#include "MyMessage.h"
#include "MyTray.h"
#include "SettingsStore.h"
#include "UiTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>

using namespace vel::ui;
using vel::uitest::InstallationCopy;
using vel::uitest::pump;
using vel::uitest::pumpUntil;

namespace
{
// Uses the same options that the application uses and that the tests use when re-reading the file.
juce::File settingsFile()
{
    return getSettingsOptions().getDefaultFile();
}

// Counts desktop components that are visible and wider than zero, so a visible component of zero
// width is not counted.
int countVisibleDesktopWindows()
{
    int visible = 0;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i); window->isVisible() && window->getWidth() > 0)
            ++visible;
    return visible;
}

// The JUCE initialiser is declared first, so it is destroyed last, after the application and the
// installation copy.
class Application : public ::testing::Test
{
protected:
    // Writes a fixed language choice before each test, so the expected texts, such as the title,
    // come from a known choice.
    void SetUp() override { installation.writeLanguageChoice ("<lang-set><default>2</default></lang-set>"); }

    // Shuts the application down only if a test started it and has not already reset it itself.
    void TearDown() override
    {
        if (application != nullptr)
            application->shutdown();
        application.reset();
    }

    // Creates and initialises a new application with the given command line, then calls pump so
    // that work posted during start-up has run before the test looks.
    void start (const juce::String& commandLine)
    {
        application = std::make_unique<pelmorApplication>();
        application->initialise (commandLine);
        pump (100);
    }

    // Valid only after start has created a main window.
    pelmorApplication::MainWindow& window() { return *application->getMainWindow(); }

    juce::ScopedJuceInitialiser_GUI juce;
    InstallationCopy installation;
    std::unique_ptr<pelmorApplication> application;
};
} // namespace

// The native peer must be 1000 x 700, and the main component must fill it from the origin.
TEST_F (Application, MainWindowAppearsAtItsSizeTitledInTheChosenLanguage)
{
    start ({});

    ASSERT_NE (application->getMainWindow(), nullptr);
    EXPECT_TRUE (window().isVisible());
    EXPECT_TRUE (window().isOnDesktop());
    EXPECT_EQ (window().getName(), "Vel Taro K1 Control Panel");

    auto* peer = window().getPeer();
    ASSERT_NE (peer, nullptr);
    EXPECT_EQ (peer->getBounds().getWidth(), 1000);
    EXPECT_EQ (peer->getBounds().getHeight(), 700);
    EXPECT_EQ (window().getMainComponent().getBounds(), juce::Rectangle<int> (0, 0, 1000, 700));

    // The splash window is gone once the main window stands.
    EXPECT_EQ (countVisibleDesktopWindows(), 1);
}

// "hide" among the arguments leaves no window visible at all, the splash window included.
TEST_F (Application, HideOnTheCommandLineLeavesNoVisibleWindow)
{
    start ("--minimized hide");

    EXPECT_FALSE (window().isVisible());
    EXPECT_EQ (countVisibleDesktopWindows(), 0);
}

// Checks both ways of closing. The top panel's button acts later, so the test waits for it.
// closeButtonPressed acts at once. Neither may send the stop message.
TEST_F (Application, CloseButtonHidesTheWindowAndTheApplicationGoesOn)
{
    start ({});

    window().getMainComponent().getTopPanel().getCloseButton().triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return !window().isVisible(); }, 2000));
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    window().setVisible (true);
    window().closeButtonPressed();
    EXPECT_FALSE (window().isVisible());
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// Even when the second start says "hide", the first instance shows its window.
TEST_F (Application, ASecondStartShowsTheWindowWhateverItsCommandLine)
{
    start ("hide");
    ASSERT_FALSE (window().isVisible());

    application->anotherInstanceStarted ("hide");
    EXPECT_TRUE (window().isVisible());
}

// tell must succeed within 2000 ms. The window then appears only once the first instance has
// processed the message.
TEST_F (Application, ASecondStartReachesTheFirstThroughTheInstanceChannel)
{
    start ("hide");
    ASSERT_FALSE (window().isVisible());

    ASSERT_TRUE (InstanceChannel::tell ("hide", 2000));
    EXPECT_TRUE (pumpUntil ([&] { return window().isVisible(); }, 3000));
}

// Choosing item 0 changes nothing. Showing the window must not quit, and Exit must send the stop
// message.
TEST_F (Application, TrayMenuShowsTheWindowAndExitQuits)
{
    start ("hide");
    auto* tray = application->getTray();
    ASSERT_NE (tray, nullptr);

    tray->menuItemChosen (0);
    EXPECT_FALSE (window().isVisible());

    tray->menuItemChosen (MyTray::showMainWindowItem);
    EXPECT_TRUE (window().isVisible());
    EXPECT_FALSE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());

    tray->menuItemChosen (MyTray::exitItem);
    EXPECT_TRUE (juce::MessageManager::getInstance()->hasStopMessageBeenSent());
}

// The file is deleted first, so that the file checked afterwards is the one this run wrote. The
// key that was never set reads back as its default of -1.
TEST_F (Application, ShutDownWritesWhatWasSetIntoTheSettingsFile)
{
    settingsFile().deleteFile();
    start ({});

    getUserSettings().setValue ("eq switch", 1);
    getUserSettings().setValue ("mic type", 2);
    application->getTray()->menuItemChosen (MyTray::exitItem);
    application->shutdown();
    application.reset();

    ASSERT_TRUE (settingsFile().existsAsFile()) << settingsFile().getFullPathName();
    EXPECT_EQ (settingsFile().getFileName(), "QB.settings");
    EXPECT_EQ (settingsFile().getParentDirectory().getFileName(), "QB");

    // Re-reads the file from disk with the same options, independently of the running store.
    juce::PropertiesFile reread (getSettingsOptions());
    EXPECT_EQ (reread.getIntValue ("eq switch", -1), 1);
    EXPECT_EQ (reread.getIntValue ("mic type", -1), 2);
    EXPECT_EQ (reread.getIntValue ("enc val", -1), -1);
}

TEST_F (Application, TheEndOfTheSessionQuitsAsExitDoesAndKeepsTheSettings)
{
    settingsFile().deleteFile();
    start ("hide");

    // Not saved yet: the store writes 3 s after a change, or when it goes.
    getUserSettings().setValue ("enc val", 7);
    ::raise (SIGTERM);
    // The SIGTERM must lead to the stop message within 3 s. Reading 7 back afterwards shows that
    // the pending change was written when the store went.
    ASSERT_TRUE (pumpUntil ([] { return juce::MessageManager::getInstance()->hasStopMessageBeenSent(); }, 3000));
    application->shutdown();
    application.reset();

    juce::PropertiesFile reread (getSettingsOptions());
    EXPECT_EQ (reread.getIntValue ("enc val", -1), 7);
}

// The file is cut off partway through an attribute. Start-up must still show the window, and every
// key must read as absent.
TEST_F (Application, ADamagedSettingsFileStartsFromTheAbsentValues)
{
    settingsFile().getParentDirectory().createDirectory();
    settingsFile().replaceWithText ("<PROPERTIES><VALUE name=\"eq switch\" val=");
    start ({});

    ASSERT_TRUE (window().isVisible());
    EXPECT_EQ (getUserSettings().getIntValue ("eq switch", -1), -1);
    EXPECT_FALSE (getUserSettings().getBoolValue ("autoScalePluginWindows", false));
}

TEST_F (Application, MissingLanguageAndPictureFilesGiveEmptyTextsAndNoCrash)
{
    installation.file ("setting/lang.xml").deleteFile();
    installation.file ("imgs").deleteRecursively();
    // Reloads the language tables after the file is deleted, so that the application starts
    // without any texts.
    installation.reloadLanguages();
    start ({});

    EXPECT_TRUE (window().isVisible());
    EXPECT_EQ (window().getName(), juce::String());
    EXPECT_EQ (window().getMainComponent().getTopPanel().getSettingsLabel().getText(), juce::String());
    // Paint everything once without pictures.
    EXPECT_TRUE (window().getMainComponent().createComponentSnapshot ({0, 0, 1000, 700}).isValid());
}

// The volume page is the first one shown. Each click must then show exactly one of the three pages
// and select its button.
TEST_F (Application, LeftBarSwitchesPagesThroughTheMainWindow)
{
    start ({});
    auto& main = window().getMainComponent();
    auto& right = main.getRightPanel();
    auto& left = main.getLeftPanel();

    EXPECT_TRUE (right.getVolumePage().isVisible());
    EXPECT_FALSE (right.getEqualiserPage().isVisible());
    EXPECT_FALSE (right.getMicrophonePage().isVisible());

    // Pairs the button clicked with the page that must then be the only one visible.
    struct Step
    {
        LeftPanel::Page click;
        juce::Component* shown;
    };
    const Step steps[] = {{LeftPanel::equaliserPage, &right.getEqualiserPage()},
                          {LeftPanel::microphonePage, &right.getMicrophonePage()},
                          {LeftPanel::volumePage, &right.getVolumePage()}};

    for (const auto& step : steps)
    {
        left.getButton (step.click).triggerClick();
        ASSERT_TRUE (pumpUntil ([&] { return step.shown->isVisible(); }, 2000));
        EXPECT_EQ (left.getSelectedPage(), step.click);
        for (auto* page : std::initializer_list<juce::Component*>{&right.getVolumePage(), &right.getEqualiserPage(),
                                                                  &right.getMicrophonePage()})
            EXPECT_EQ (page->isVisible(), page == step.shown);
    }

    // The equaliser is laid out again every time it is brought up, also when it is already shown.
    auto& equaliser = right.getEqualiserPage();
    left.getButton (LeftPanel::equaliserPage).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return equaliser.isVisible(); }, 2000));
    // Clicking the button of the page already shown must lay the equaliser out once more.
    const int layouts = equaliser.getLayoutCount();
    left.getButton (LeftPanel::equaliserPage).triggerClick();
    ASSERT_TRUE (pumpUntil ([&] { return equaliser.getLayoutCount() == layouts + 1; }, 2000));
    EXPECT_TRUE (equaliser.isVisible());
}

TEST_F (Application, EffectRequestsAreRelayedWithTheirName)
{
    start ({});
    auto& right = window().getMainComponent().getRightPanel();

    // Records only MyMessage instances, as "code:text1", so the message with code 99 is never
    // added.
    struct Recorder : juce::MessageListener
    {
        void handleMessage (const juce::Message& message) override
        {
            if (auto* my = dynamic_cast<const MyMessage*> (&message))
                received.add (juce::String (my->code) + ":" + my->text1);
        }
        juce::StringArray received;
    } engine;

    right.setEffectRequestTarget (&engine);
    right.postMessage (new MyMessage (messageCode::loadEffect, juce::CharPointer_UTF8 ("唱歌/唱歌电音")));
    right.postMessage (new MyMessage (99));
    // Waits for the first message, then pumps a little longer so that a second relayed message
    // would show up in the comparison.
    ASSERT_TRUE (pumpUntil ([&] { return engine.received.size() == 1; }, 2000));
    pump (20);
    EXPECT_EQ (engine.received, juce::StringArray (juce::String (juce::CharPointer_UTF8 ("3:唱歌/唱歌电音"))));
    // Clears the target before the recorder on the stack goes out of scope.
    right.setEffectRequestTarget (nullptr);
}
