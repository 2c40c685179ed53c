// Console control handlers: the end of the session arrives as a signal, which only writes its
// number into a pipe; a thread of its own reads it and runs the handlers, as Windows runs them on
// a thread it creates for the purpose, so a handler may do anything an ordinary thread may.
#include "Win32Error.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace vel::win32;

namespace
{
std::mutex handlerMutex;
std::vector<PHANDLER_ROUTINE> handlers;
int signalPipe[2] = {-1, -1};

constexpr int sessionSignals[] = {SIGHUP, SIGTERM};

DWORD eventFor (int signalNumber)
{
    return signalNumber == SIGHUP ? CTRL_LOGOFF_EVENT : CTRL_SHUTDOWN_EVENT;
}

void onSignal (int signalNumber)
{
    const int savedErrno = errno;
    const auto byte = (unsigned char) signalNumber;
    [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    errno = savedErrno;
}

void dispatch()
{
    for (;;)
    {
        unsigned char signalNumber = 0;
        const auto got = ::read (signalPipe[0], &signalNumber, 1);
        if (got < 0 && errno == EINTR)
            continue;
        if (got != 1)
            return;

        std::vector<PHANDLER_ROUTINE> current;
        {
            std::lock_guard lock (handlerMutex);
            current = handlers;
        }
        const bool handled = std::any_of (current.rbegin(), current.rend(),
                                          [&] (PHANDLER_ROUTINE h) { return h (eventFor (signalNumber)) != FALSE; });
        if (!handled)
        {
            std::signal (signalNumber, SIG_DFL);
            std::raise (signalNumber);
        }
    }
}

bool installOnce()
{
    static const bool installed = []
    {
        if (::pipe2 (signalPipe, O_CLOEXEC) != 0)
            return false;
        try
        {
            std::thread (dispatch).detach();
        }
        catch (const std::system_error&)
        {
            return false;
        }
        struct sigaction action = {};
        action.sa_handler = onSignal;
        sigemptyset (&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (int signalNumber : sessionSignals)
            ::sigaction (signalNumber, &action, nullptr);
        return true;
    }();
    return installed;
}
} // namespace

BOOL SetConsoleCtrlHandler (PHANDLER_ROUTINE HandlerRoutine, BOOL Add)
{
    // Windows also takes a null routine (ignore CTRL+C); nothing here needs that.
    if (HandlerRoutine == nullptr)
        return fail (ERROR_INVALID_PARAMETER, FALSE);

    std::lock_guard lock (handlerMutex);
    if (Add == FALSE)
    {
        const auto found = std::find (handlers.rbegin(), handlers.rend(), HandlerRoutine);
        if (found == handlers.rend())
            return fail (ERROR_INVALID_PARAMETER, FALSE);
        handlers.erase (std::next (found).base());
        return TRUE;
    }

    if (!installOnce())
        return fail (ERROR_NO_SYSTEM_RESOURCES, FALSE);
    handlers.push_back (HandlerRoutine);
    return TRUE;
}
