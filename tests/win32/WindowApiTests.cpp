// FindWindowW finds the taskbar while the desktop has a notification area: on the test's X server,
// a window of the test's own takes the system tray selection, as a tray does, and gives it up again.
#include "ScopedEnvironment.h"

#include <PrivateDisplay.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

// Last: its macros (None, Bool) would clash with the test framework's names.
#include <X11/Xlib.h>

namespace
{

class FindWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        std::string whyNot;
        ASSERT_TRUE (vel::testsupport::ensureDisplay (whyNot)) << whyNot;
        display = XOpenDisplay (nullptr);
        ASSERT_NE (display, nullptr);
        trayAtom = XInternAtom (display, ("_NET_SYSTEM_TRAY_S" + std::to_string (DefaultScreen (display))).c_str(), False);
    }

    void TearDown() override
    {
        if (display != nullptr)
            XCloseDisplay (display);
    }

    static HWND taskbar() { return FindWindowW (L"Shell_TrayWnd", nullptr); }

    Display* display = nullptr;
    Atom trayAtom = 0;
};

TEST_F (FindWindowTest, FindsTheTaskbarWhileANotificationAreaOwnsTheTraySelection)
{
    if (const auto desktopTray = XGetSelectionOwner (display, trayAtom); desktopTray != 0)
    {
        // A real desktop's tray is left alone: it is the one found.
        EXPECT_EQ (taskbar(), reinterpret_cast<HWND> (desktopTray));
        return;
    }

    EXPECT_EQ (taskbar(), nullptr) << "no notification area yet";

    const auto tray = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, 1, 1, 0, 0, 0);
    XSetSelectionOwner (display, trayAtom, tray, CurrentTime);
    XSync (display, False);
    ASSERT_EQ (XGetSelectionOwner (display, trayAtom), tray);
    EXPECT_EQ (taskbar(), reinterpret_cast<HWND> (tray));
    EXPECT_EQ (FindWindowW (L"Shell_TrayWnd", L"any name"), reinterpret_cast<HWND> (tray));

    XDestroyWindow (display, tray); // the selection goes with its owner
    XSync (display, False);
    EXPECT_EQ (taskbar(), nullptr);
}

TEST_F (FindWindowTest, OtherClassesAndUnreachableDisplaysFindNothing)
{
    for (const auto* className : {L"Progman", L"shell_traywnd", L"", static_cast<const wchar_t*> (nullptr)})
        EXPECT_EQ (FindWindowW (className, nullptr), nullptr) << (className != nullptr ? "a class" : "no class");

    vel::testing::ScopedEnvironment nowhere ("DISPLAY", ":4093");
    EXPECT_EQ (taskbar(), nullptr);
}

} // namespace
