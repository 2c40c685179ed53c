// velpanel as the user starts it: its window on the X server, "hide", and a second start that
// brings the first one's window back and ends.
#include "HostProcess.h"
#include "InstanceChannel.h"
#include "LanguageTables.h"
#include "UiTestSupport.h"
#include "XWindows.h"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

using vel::uitest::listTopLevelWindows;
using vel::uitest::XWindowInfo;

namespace
{
juce::File velpanel()
{
    return vel::uitest::getBuildBinFolder().getChildFile ("velpanel");
}

// The title the installed language files give entry 52.
juce::String expectedTitle()
{
    const auto setting = vel::uitest::getBuildBinFolder().getChildFile ("setting");
    vel::ui::LanguageTables tables;
    tables.load (setting.getChildFile ("lang.xml"), setting.getChildFile ("lang-set.xml"));
    return tables.getText (52);
}

std::string describeWindows()
{
    std::string text;
    for (const auto& window : listTopLevelWindows())
        text += "\"" + window.title + "\" " + std::to_string (window.width) + "x" + std::to_string (window.height) +
                (window.viewable ? " shown\n" : " hidden\n");
    return text;
}

std::optional<XWindowInfo> findWindow (const juce::String& title, bool viewableOnly)
{
    for (const auto& window : listTopLevelWindows())
        if (juce::String::fromUTF8 (window.title.c_str()) == title && (window.viewable || !viewableOnly))
            return window;
    return std::nullopt;
}

bool waitFor (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (!condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::Thread::sleep (20);
    }
    return true;
}

class Velpanel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (!velpanel().existsAsFile())
            GTEST_SKIP() << "velpanel is not built";
    }

    void TearDown() override
    {
        // Killing is asynchronous: until the process has gone, its instance channel still answers,
        // and the next test would take that for its own panel being up.
        for (auto* process : {&first, &second})
            if (process->isRunning())
            {
                process->kill();
                process->waitForProcessToFinish (10000);
            }
    }

    static juce::StringArray command (const juce::String& argument)
    {
        juce::StringArray words (velpanel().getFullPathName());
        if (argument.isNotEmpty())
            words.add (argument);
        return words;
    }

    // Started and listening for a second start.
    bool startFirst (const juce::String& argument) { return startFirst (command (argument)); }

    bool startFirst (const juce::StringArray& commandLine)
    {
        // A copy that an earlier case killed may still be going; this one must be the first.
        if (!waitFor ([] { return !vel::ui::InstanceChannel::isListening(); }, 5000))
            return false;
        if (!first.start (commandLine, 0))
            return false;
        return waitFor ([] { return vel::ui::InstanceChannel::isListening(); }, 20000);
    }

    juce::ChildProcess first, second;
};
} // namespace

TEST_F (Velpanel, ShowsItsWindowAtItsSizeWithTheTitleOfTheChosenLanguage)
{
    ASSERT_TRUE (startFirst (juce::String()));
    const auto title = expectedTitle();
    ASSERT_TRUE (title.isNotEmpty());

    ASSERT_TRUE (waitFor ([&] { return findWindow (title, true).has_value(); }, 10000))
        << "looking for \"" << title << "\" among\n"
        << describeWindows();
    const auto window = *findWindow (title, true);
    EXPECT_EQ (window.width, 1000);
    EXPECT_EQ (window.height, 700);
}

TEST_F (Velpanel, HideStartsWithoutAVisibleWindowAndASecondStartShowsIt)
{
    ASSERT_TRUE (startFirst ("hide"));
    const auto title = expectedTitle();

    // Give it the time a visible window would have needed to appear.
    juce::Thread::sleep (1000);
    EXPECT_FALSE (findWindow (title, true).has_value());
    for (const auto& window : listTopLevelWindows())
        EXPECT_FALSE (window.viewable && window.width > 1 && window.height > 1)
            << "visible window \"" << window.title << "\" " << window.width << "x" << window.height;

    ASSERT_TRUE (second.start (command ("hide"), 0));
    ASSERT_TRUE (second.waitForProcessToFinish (15000));
    EXPECT_EQ (second.getExitCode(), 0u);

    EXPECT_TRUE (waitFor ([&] { return findWindow (title, true).has_value(); }, 5000));
    EXPECT_TRUE (first.isRunning());
}

TEST_F (Velpanel, SystemDirOptionLeadsToThatFoldersHost)
{
    if (!vel::testing::hostAvailable())
        GTEST_SKIP() << "velhost is not built";
    vel::testing::HostProcess host;
    std::string whyNot;
    ASSERT_TRUE (host.start (whyNot)) << whyNot;

    // The tests' own VEL_SYSTEM_DIR names a folder without a host: only the option finds this one.
    // On connecting, the panel switches the driver's music processing on.
    const auto folder = host.systemFolder().string();
    ASSERT_TRUE (startFirst (juce::StringArray (velpanel().getFullPathName(), "hide", "--system-dir", folder)));
    auto processing = [&]
    {
        const auto mixer = vel::testing::runProgram ("velctl", {"--system-dir", folder, "--json", "mixer"});
        return juce::String (mixer.out).removeCharacters (" ").contains ("\"switchProcessMusic\":1");
    };
    EXPECT_TRUE (waitFor (processing, 15000)) << host.log();
}

TEST (VelpanelProcess, SigtermAndSighupEndItAsExitDoes)
{
    if (!velpanel().existsAsFile())
        GTEST_SKIP() << "velpanel is not built";

    for (const int signalNumber : {SIGTERM, SIGHUP})
    {
        SCOPED_TRACE (signalNumber);
        const auto program = velpanel().getFullPathName().toStdString();
        std::string hide = "hide";
        char* argv[] = {const_cast<char*> (program.c_str()), hide.data(), nullptr};
        // A copy that an earlier case killed may still be going; this one must be the first.
        ASSERT_TRUE (waitFor ([] { return !vel::ui::InstanceChannel::isListening(); }, 5000));
        pid_t pid = -1;
        ASSERT_EQ (::posix_spawn (&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);
        ASSERT_TRUE (waitFor ([] { return vel::ui::InstanceChannel::isListening(); }, 20000));

        ::kill (pid, signalNumber);
        int status = 0;
        const bool ended = waitFor ([&] { return ::waitpid (pid, &status, WNOHANG) == pid; }, 10000);
        if (!ended)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, &status, 0);
        }
        ASSERT_TRUE (ended) << "still running";
        // Ended by its own shut-down: a normal exit, and the channel for later starts is gone.
        ASSERT_TRUE (WIFEXITED (status)) << "killed by signal " << WTERMSIG (status);
        EXPECT_EQ (WEXITSTATUS (status), 0);
        EXPECT_FALSE (vel::ui::InstanceChannel::isListening());
    }
}
