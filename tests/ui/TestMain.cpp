// The panel's tests run against an X server: the one in DISPLAY, or an Xvfb of their own. Every run
// gets a home folder of its own, so the settings file, the autostart folder and the single-instance
// lock never touch the user's.
#include "PelmorApplication.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
class PrivateXServer
{
public:
    // Starts Xvfb on a free display; false with the reason when it cannot.
    bool start (std::string& whyNot)
    {
        int pipeFds[2];
        if (::pipe (pipeFds) != 0)
        {
            whyNot = "no pipe";
            return false;
        }

        pid = ::fork();
        if (pid == 0)
        {
            ::close (pipeFds[0]);
            // The server goes with the tests, also when they are killed.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            const auto fd = std::to_string (pipeFds[1]);
            ::execlp ("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24", "-nolisten", "tcp",
                      (char*) nullptr);
            ::_exit (127);
        }
        ::close (pipeFds[1]);

        std::string number;
        pollfd waiting{pipeFds[0], POLLIN, 0};
        while (::poll (&waiting, 1, 15000) > 0)
        {
            char c = 0;
            if (::read (pipeFds[0], &c, 1) != 1 || c == '\n')
                break;
            number += c;
        }
        ::close (pipeFds[0]);

        if (number.empty())
        {
            whyNot = "Xvfb did not start (is the xvfb package installed?)";
            stop();
            return false;
        }

        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    void stop()
    {
        if (pid <= 0)
            return;
        ::kill (pid, SIGTERM);
        int status = 0;
        ::waitpid (pid, &status, 0);
        pid = -1;
    }

    ~PrivateXServer() { stop(); }

private:
    pid_t pid = -1;
};
} // namespace

juce::JUCEApplicationBase* makeApplication()
{
    return new vel::ui::pelmorApplication();
}

int main (int argc, char** argv)
{
    // Run as the panel does: the framework prepares X for threads and installs its error handlers
    // only in a standalone application, which it recognises by this factory.
    juce::JUCEApplicationBase::createInstance = &makeApplication;

    ::testing::InitGoogleTest (&argc, argv);
    if (GTEST_FLAG_GET (list_tests))
        return RUN_ALL_TESTS();

    const auto home =
        juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("velpanel-home", {});
    home.createDirectory();
    home.getChildFile ("run").createDirectory();
    ::chmod (home.getChildFile ("run").getFullPathName().toRawUTF8(), 0700);
    ::setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_CONFIG_HOME", home.getChildFile (".config").getFullPathName().toRawUTF8(), 1);
    ::setenv ("XDG_RUNTIME_DIR", home.getChildFile ("run").getFullPathName().toRawUTF8(), 1);
    // No headset unless a test starts a host of its own.
    ::setenv ("VEL_SYSTEM_DIR", home.getChildFile ("no-host").getFullPathName().toRawUTF8(), 1);

    PrivateXServer xServer;
    if (std::getenv ("DISPLAY") == nullptr)
    {
        std::string whyNot;
        if (!xServer.start (whyNot))
        {
            std::fprintf (stderr, "ui tests: %s\n", whyNot.c_str());
            return 1;
        }
    }

    const int result = RUN_ALL_TESTS();
    xServer.stop();
    home.deleteRecursively();
    return result;
}
