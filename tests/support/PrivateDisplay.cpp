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
    bool start (std::string& whyNot)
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

    bool running() const { return pid > 0; }

    ~PrivateXServer() { stop(); }

private:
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
