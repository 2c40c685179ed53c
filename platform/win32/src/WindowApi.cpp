// FindWindowW for the taskbar: the notification area of an X desktop is the client that owns the
// system tray selection of the screen. Xlib is loaded when first needed, as the GUI framework loads
// it, so that programs without windows (the tools, the host) run where it is not installed.
#include "windows.h"

#include <dlfcn.h>

#include <cstdlib>
#include <cwchar>
#include <string>

namespace
{
// The few Xlib entry points used, with their published signatures.
struct XDisplay;
using XAtom = unsigned long;
using XWindow = unsigned long;
using OpenDisplay = XDisplay* (*) (const char*);
using CloseDisplay = int (*) (XDisplay*);
using DefaultScreen = int (*) (XDisplay*);
using InternAtom = XAtom (*) (XDisplay*, const char*, int onlyIfExists);
using GetSelectionOwner = XWindow (*) (XDisplay*, XAtom);

struct Xlib
{
    OpenDisplay openDisplay = nullptr;
    CloseDisplay closeDisplay = nullptr;
    DefaultScreen defaultScreen = nullptr;
    InternAtom internAtom = nullptr;
    GetSelectionOwner getSelectionOwner = nullptr;

    bool loaded() const
    {
        return openDisplay != nullptr && closeDisplay != nullptr && defaultScreen != nullptr && internAtom != nullptr
               && getSelectionOwner != nullptr;
    }
};

const Xlib& xlib()
{
    static const Xlib functions = [] {
        Xlib found;
        void* library = dlopen ("libX11.so.6", RTLD_LAZY | RTLD_LOCAL);
        if (library == nullptr)
            return found;
        found.openDisplay = reinterpret_cast<OpenDisplay> (dlsym (library, "XOpenDisplay"));
        found.closeDisplay = reinterpret_cast<CloseDisplay> (dlsym (library, "XCloseDisplay"));
        found.defaultScreen = reinterpret_cast<DefaultScreen> (dlsym (library, "XDefaultScreen"));
        found.internAtom = reinterpret_cast<InternAtom> (dlsym (library, "XInternAtom"));
        found.getSelectionOwner = reinterpret_cast<GetSelectionOwner> (dlsym (library, "XGetSelectionOwner"));
        return found; // the library stays loaded for the life of the process
    }();
    return functions;
}

// The display the GUI framework opens: $DISPLAY, else the first local one.
XDisplay* openApplicationDisplay (const Xlib& x)
{
    const char* name = std::getenv ("DISPLAY");
    return x.openDisplay (name != nullptr && name[0] != '\0' ? name : ":0.0");
}

HWND findNotificationArea()
{
    const auto& x = xlib();
    if (! x.loaded())
        return nullptr;
    auto* display = openApplicationDisplay (x);
    if (display == nullptr)
        return nullptr;
    const auto selection = "_NET_SYSTEM_TRAY_S" + std::to_string (x.defaultScreen (display));
    const auto atom = x.internAtom (display, selection.c_str(), 0);
    const auto owner = atom != 0 ? x.getSelectionOwner (display, atom) : 0;
    x.closeDisplay (display);
    return owner != 0 ? reinterpret_cast<HWND> (owner) : nullptr;
}
} // namespace

HWND FindWindowW (LPCWSTR lpClassName, LPCWSTR)
{
    if (lpClassName != nullptr && std::wcscmp (lpClassName, L"Shell_TrayWnd") == 0)
        return findNotificationArea();
    return nullptr;
}
