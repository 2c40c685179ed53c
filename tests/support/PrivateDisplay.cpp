#include "PrivateDisplay.h"

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vel::testsupport
{

namespace
{
class PrivateXServer
{
public:
    // Never display 0: a JUCE program started without DISPLAY opens ":0.0", so a test's server
    // there is reached by every such program of a parallel run (tools, hosted plug-ins), which
    // then dies with it. Numbers from a high range, spread by process, are tried until one is free.
    bool start (std::string& whyNot)
    {
        const int first = 100 + (int) (::getpid() % 800);
        for (int attempt = 0; attempt < 32; ++attempt)
        {
            const auto display = std::to_string (first + attempt);
            if (::access (("/tmp/.X" + display + "-lock").c_str(), F_OK) == 0)
                continue;
            if (startOn (display, whyNot))
                return true;
            if (!whyNot.empty())
                return false;
        }
        if (whyNot.empty())
            whyNot = "no free display number for Xvfb";
        return false;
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

    bool running() const { return pid > 0; }

    ~PrivateXServer() { stop(); }

private:
    // Starts Xvfb on the given display; -displayfd still tells when it is ready (or, with nothing
    // written, that it could not take the display).
    bool startOn (const std::string& display, std::string& whyNot)
    {
        int pipeFds[2];
        if (::pipe (pipeFds) != 0)
        {
            whyNot = "no pipe for Xvfb's display number";
            return false;
        }

        pid = ::fork();
        if (pid == 0)
        {
            ::close (pipeFds[0]);
            // The server goes with the tests, also when they are killed.
            ::prctl (PR_SET_PDEATHSIG, SIGTERM);
            const auto fd = std::to_string (pipeFds[1]);
            const auto name = ":" + display;
            ::execlp ("Xvfb", "Xvfb", name.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                      "-nolisten", "tcp", (char*) nullptr);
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
            ::kill (pid, SIGTERM);
            int status = 0;
            ::waitpid (pid, &status, 0);
            pid = -1;
            if (WIFEXITED (status) && WEXITSTATUS (status) == 127)
                whyNot = "Xvfb did not start (is the xvfb package installed?)";
            return false;
        }

        ::setenv ("DISPLAY", (":" + number).c_str(), 1);
        return true;
    }

    pid_t pid = -1;
};

std::mutex serverMutex;
PrivateXServer server;
} // namespace

bool ensureDisplay (std::string& whyNot, const char* noDisplay)
{
    std::lock_guard lock (serverMutex);
    if (server.running())
        return true;

    const char* display = std::getenv ("DISPLAY");
    const bool placeholder = noDisplay != nullptr && std::getenv (noDisplay) != nullptr;
    if (display != nullptr && *display != 0 && !placeholder)
        return true;

    if (!server.start (whyNot))
        return false;
    if (noDisplay != nullptr)
        ::unsetenv (noDisplay);
    return true;
}

void stopPrivateDisplay()
{
    std::lock_guard lock (serverMutex);
    server.stop();
}

} // namespace vel::testsupport
