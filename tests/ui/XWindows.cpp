// Kept apart: the X headers' macros would clash with JUCE's names.
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace vel::uitest
{

namespace
{
std::string readTextProperty (Display* display, Window window, const char* name)
{
    Atom type = None;
    int format = 0;
    unsigned long count = 0, remaining = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty (display, window, XInternAtom (display, name, False), 0, 4096, False, AnyPropertyType, &type,
                            &format, &count, &remaining, &data) != Success ||
        data == nullptr)
        return {};

    std::string text (format == 8 ? std::string (reinterpret_cast<char*> (data), count) : std::string());
    XFree (data);
    return text;
}

// Titles may be UTF-8 in either property, whatever type the program gave them.
std::string readTitle (Display* display, Window window)
{
    auto title = readTextProperty (display, window, "_NET_WM_NAME");
    return title.empty() ? readTextProperty (display, window, "WM_NAME") : title;
}
} // namespace

std::vector<XWindowInfo> listTopLevelWindows()
{
    std::vector<XWindowInfo> windows;
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return windows;

    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes attributes{};
            if (!XGetWindowAttributes (display, children[i], &attributes))
                continue;
            windows.push_back ({readTitle (display, children[i]), attributes.width, attributes.height,
                                attributes.map_state == IsViewable});
        }
        XFree (children);
    }

    XCloseDisplay (display);
    return windows;
}

} // namespace vel::uitest
