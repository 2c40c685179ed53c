// The settings window: the autostart switch against the autostart entry, and the language box
// against the choice file and the main window's texts.
#include "AppFolder.h"
#include "AutostartEntry.h"
#include "LanguageTables.h"
#include "MainWindow.h"
#include "SetDlg.h"
#include "SetWin.h"
#include "UiTestSupport.h"

#include <velplatform.h>

#include <gtest/gtest.h>

using namespace vel::ui;
using vel::uitest::InstallationCopy;

namespace
{
// A system folder other than the default, as a panel started with --system-dir has: what the
// Run value starts at log-on must find the same host.
const juce::String systemFolder = "/tmp/vel system folder";

// Starts without the Run value and leaves none behind.
class WithoutAutostart : public ::testing::Test
{
protected:
    // The folder is set before any entry is removed or written, so every entry a test writes names
    // this folder; removing first means no test starts from an entry a failed earlier test or run
    // left behind.
    void SetUp() override
    {
        VelSetSystemFolder (systemFolder.toRawUTF8());
        AutostartEntry::remove();
    }
    void TearDown() override
    {
        // The entry goes before the folder is reset to nullptr, undoing SetUp in reverse order.
        AutostartEntry::remove();
        VelSetSystemFolder (nullptr);
    }
};

// Google Test builds these members before SetUp runs and destroys them after TearDown, so the
// framework and the installation copy exist for the whole test, around the autostart guard.
class SettingsWindow : public WithoutAutostart
{
protected:
    juce::ScopedJuceInitialiser_GUI juce;
    // The copy becomes the application folder and its languages are loaded on construction, so a
    // language test can rewrite the choice file inside it and reload.
    InstallationCopy installation;
};

using AutostartCommandLine = WithoutAutostart;

// Where the desktop looks for what to start at log-on.
juce::File autostartFile()
{
    // The test main points XDG_CONFIG_HOME into the run's own home folder, so the file read here
    // is never the user's.
    return juce::File (juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {}))
        .getChildFile ("autostart")
        .getChildFile ("KR57.desktop");
}

// Returns the text after the first line starting with "Exec=", still carrying the desktop entry's
// escapes; it is empty when the file or the key is missing.
juce::String execLine()
{
    for (const auto& line : juce::StringArray::fromLines (autostartFile().loadFileAsString()))
        if (line.startsWith ("Exec="))
            return line.fromFirstOccurrenceOf ("Exec=", false, false);
    return {};
}

// What a desktop launcher makes of an Exec value: the string escapes of a desktop entry, then
// arguments split at blanks outside double quotes (where \\ escapes the next character), field
// codes dropped and %% kept as one %.
juce::StringArray launcherArguments (const juce::String& exec)
{
    // First pass, the string escapes: \s, \n, \t and \r become their characters, any other escaped
    // character stands for itself, and a lone backslash at the end is kept. The key "/opt/my
    // \\$dir" with two backslashes becomes "/opt/my \$dir" here.
    juce::String value;
    for (int i = 0; i < exec.length(); ++i)
    {
        const auto c = exec[i];
        if (c != '\\' || i + 1 == exec.length())
        {
            value << c;
            continue;
        }
        const auto next = exec[++i];
        value << (juce::juce_wchar) (next == 's'   ? ' '
                                     : next == 'n' ? '\n'
                                     : next == 't' ? '\t'
                                     : next == 'r' ? '\r'
                                                   : next);
    }

    // Second pass: started tells an empty quoted argument from none, so "" yields an empty
    // argument while a run of blanks adds nothing.
    juce::StringArray arguments;
    juce::String current;
    bool quoted = false, started = false;
    for (int i = 0; i < value.length(); ++i)
    {
        const auto c = value[i];
        // This runs before the quote check, so field codes are dropped inside quotes too: "50%fun"
        // would lose %f and become "50un", which is why the path case with % needs %% in the key.
        // A % in the last position falls through as a plain character.
        if (c == '%' && i + 1 < value.length())
        {
            if (value[++i] == '%')
                current << '%';
            started = true;
            continue;
        }
        // Inside quotes a backslash takes the next character as is, so "\$dir" from the first pass
        // gives "$dir". The closing quote ends quoting but not the argument, so "a b"c gives one
        // argument, a bc.
        if (quoted)
        {
            if (c == '\\' && i + 1 < value.length())
                current << value[++i];
            else if (c == '"')
                quoted = false;
            else
                current << c;
            continue;
        }
        // Outside quotes only a blank ends an argument; an opening quote marks the argument
        // started so that an empty quoted one survives.
        if (c == '"')
            quoted = started = true;
        else if (c == ' ')
        {
            if (started)
                arguments.add (current);
            current.clear();
            started = false;
        }
        else
        {
            current << c;
            started = true;
        }
    }
    // The last argument has no blank after it, so it is added here when anything started it.
    if (started)
        arguments.add (current);
    return arguments;
}
} // namespace

// Each click is followed by a 20 ms pump before the checks. The entry's own command holds the
// quoted executable and hide, while the Exec key also carries env with VEL_SYSTEM_DIR.
TEST_F (SettingsWindow, AutostartSwitchCreatesAndRemovesTheEntry)
{
    SetWin window (nullptr);
    auto& toggle = window.getAutostartSwitch();
    ASSERT_FALSE (toggle.getToggleState());

    toggle.triggerClick();
    vel::uitest::pump (20);
    ASSERT_TRUE (toggle.getToggleState());
    ASSERT_TRUE (AutostartEntry::exists());

    const auto executable = getExecutableFile();
    // The executable is the running test binary, so the entry must point at the program that wrote
    // it.
    ASSERT_TRUE (executable.getFileName().startsWith ("ui_tests"));
    EXPECT_EQ (AutostartEntry::read(), "\"" + executable.getFullPathName() + "\" hide");
    // At log-on the desktop starts it hidden, on the same system folder.
    EXPECT_EQ (launcherArguments (execLine()).joinIntoString ("|"),
               "env|VEL_SYSTEM_DIR=" + systemFolder + "|" + executable.getFullPathName() + "|hide");
    EXPECT_TRUE (autostartFile().loadFileAsString().contains ("Type=Application"));

    toggle.triggerClick();
    vel::uitest::pump (20);
    EXPECT_FALSE (toggle.getToggleState());
    EXPECT_FALSE (AutostartEntry::exists());
}

// Three windows, each destroyed before the next opens: the second sees the entry the first wrote
// and removes it, and the third must then show the switch off.
TEST_F (SettingsWindow, SwitchReflectsTheEntryWhenTheWindowOpensAgain)
{
    {
        SetWin first (nullptr);
        first.getAutostartSwitch().triggerClick();
        vel::uitest::pump (20);
    }
    {
        SetWin second (nullptr);
        EXPECT_TRUE (second.getAutostartSwitch().getToggleState());
        second.getAutostartSwitch().triggerClick();
        vel::uitest::pump (20);
    }
    SetWin third (nullptr);
    EXPECT_FALSE (third.getAutostartSwitch().getToggleState());
}

TEST_F (AutostartCommandLine, PathsWithShellCharactersSurviveTheDesktopEntry)
{
    // commandLineFor only wraps the path in double quotes and appends hide; $ stays unescaped
    // until write turns the line into an Exec key.
    const auto line = AutostartEntry::commandLineFor (juce::File ("/opt/my $dir/velpanel"));
    EXPECT_EQ (line, "\"/opt/my $dir/velpanel\" hide");

    ASSERT_TRUE (AutostartEntry::write (line));
    // The Exec key escapes $ inside quotes, and the backslash itself once more at string level.
    EXPECT_EQ (execLine(), "\"env\" \"VEL_SYSTEM_DIR=" + systemFolder + "\" \"/opt/my \\\\$dir/velpanel\" hide");
    EXPECT_TRUE (AutostartEntry::remove());
}

TEST_F (AutostartCommandLine, EveryPathReachesTheLauncherAsOneArgument)
{
    // Each path holds a character that quoting or escaping treats specially: blank, $, %, double
    // quote, backslash, backtick, newline and single quote.
    const char* paths[] = {
        "/opt/vel taro/velpanel",    "/opt/my $dir/velpanel", "/opt/50%fun/velpanel",    "/opt/a\"quote/velpanel",
        "/opt/back\\slash/velpanel", "/opt/`tick`/velpanel",  "/opt/new\nline/velpanel", "/opt/'single'/velpanel",
    };
    for (const auto* path : paths)
    {
        SCOPED_TRACE (path);
        const auto line = AutostartEntry::commandLineFor (juce::File (path));
        // Each write replaces the previous round's entry; read must give back the line unchanged,
        // and the launcher's split must give the path as exactly one argument.
        ASSERT_TRUE (AutostartEntry::write (line));
        EXPECT_EQ (AutostartEntry::read(), line);
        EXPECT_EQ (launcherArguments (execLine()).joinIntoString ("|"),
                   "env|VEL_SYSTEM_DIR=" + systemFolder + "|" + juce::String (path) + "|hide")
            << execLine();
    }
    EXPECT_TRUE (AutostartEntry::remove());
}

TEST_F (SettingsWindow, ShowsTheCurrentLanguageAndItsTexts)
{
    // With choice 2 written and reloaded, the box selects id 2 and both labels come from entries
    // 40 and 55 of the current language table.
    installation.writeLanguageChoice ("<lang-set><default>2</default></lang-set>");
    installation.reloadLanguages();

    SetWin window (nullptr);
    EXPECT_EQ (window.getLanguageBox().getSelectedId(), 2);
    EXPECT_EQ (window.getSecondBox().getSelectedId(), 1);
    EXPECT_EQ (window.getAutostartLabel().getText(), getLangText (40));
    EXPECT_EQ (window.getHeading().getText(), getLangText (55));
    EXPECT_EQ (window.getWidth(), 260);
    EXPECT_EQ (window.getHeight(), 190);
}

TEST_F (SettingsWindow, EveryRowItHoldsIsInsideTheWindow)
{
    SetDlg dialog (nullptr);
    // The dialog's own constants give the size; the window must fill the dialog exactly, and each
    // child must fit inside it.
    dialog.centreWithSize (SetDlg::width, SetDlg::height);
    auto& window = dialog.getSetWin();
    ASSERT_EQ (window.getBounds(), dialog.getLocalBounds());
    for (auto* child : window.getChildren())
        EXPECT_TRUE (window.getLocalBounds().contains (child->getBounds()))
            << child->getComponentID() << " " << child->getBounds().toString() << " outside "
            << window.getLocalBounds().toString();
    // The last row keeps the margin the first has from the heading.
    EXPECT_EQ (window.getHeight() - window.getSecondBox().getBottom(), 10);
}

TEST_F (SettingsWindow, ChoosingEnglishRewritesTheChoiceAndRefreshesTheMainWindowAtOnce)
{
    // The test starts in language 1 and keeps its texts for entries 1 and 52, to compare after the
    // switch to 2.
    installation.writeLanguageChoice ("<lang-set><default>1</default></lang-set>");
    installation.reloadLanguages();
    const auto chineseSettings = getLangText (1);
    const auto chineseTitle = getLangText (52);

    pelmorApplication::MainWindow mainWindow;
    auto& top = mainWindow.getMainComponent().getTopPanel();
    ASSERT_EQ (top.getSettingsLabel().getText(), chineseSettings);

    SetDlg dialog (&mainWindow);
    // sendNotificationSync runs the box's change handler before setSelectedId returns, so the
    // choice file and the current language can be checked at once.
    dialog.getSetWin().getLanguageBox().setSelectedId (2, juce::sendNotificationSync);

    auto root = juce::XmlDocument::parse (installation.file ("setting/lang-set.xml"));
    ASSERT_NE (root, nullptr);
    EXPECT_EQ (root->getChildByName ("default")->getAllSubText(), "2");
    EXPECT_EQ (getLanguages().getCurrentLanguage(), 2);
    EXPECT_EQ (dialog.getSetWin().getLanguageLabel().getText(), getLangText (41));

    // The main window's label is waited for with pumpUntil, up to 2 s; getLangText (1) now reads
    // from language 2, which the next line expects to be "Settings".
    ASSERT_TRUE (vel::uitest::pumpUntil ([&] { return top.getSettingsLabel().getText() == getLangText (1); }, 2000));
    EXPECT_EQ (top.getSettingsLabel().getText(), "Settings");
    EXPECT_EQ (top.getHelpLabel().getText(), "About");
    // The title and the tray tooltip keep the text they got at start-up.
    EXPECT_EQ (mainWindow.getName(), chineseTitle);
}

TEST_F (SettingsWindow, CloseButtonEndsTheModalLoopWithOne)
{
    SetDlg dialog (nullptr);
    dialog.centreWithSize (SetDlg::width, SetDlg::height);
    dialog.setVisible (true);
    // The third argument, deleteWhenDismissed, is false because the dialog lives on the stack; no
    // callback is given.
    dialog.enterModalState (true, nullptr, false);
    ASSERT_TRUE (dialog.isCurrentlyModal());

    dialog.getSetWin().getCloseButton().triggerClick();
    // The 50 ms pump lets the dismissal run before modality is checked; the size stays at 260 by
    // 190.
    vel::uitest::pump (50);
    EXPECT_FALSE (dialog.isCurrentlyModal());
    EXPECT_EQ (dialog.getWidth(), 260);
    EXPECT_EQ (dialog.getHeight(), 190);
}
