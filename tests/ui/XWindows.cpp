// Kept apart: the X headers' macros would clash with JUCE's names.
#include "XWindows.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <unistd.h>

namespace vel::uitest
{

namespace
{
// A window XQueryTree lists may be gone by the time it is asked about: its program is free to close
// it in between. Xlib's own handler would end the test for that; here it just means the window is
// no longer there, and the call that asked fails.
int ignoreVanishedWindow (Display*, XErrorEvent*) { return 0; }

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

    const auto previousHandler = XSetErrorHandler (ignoreVanishedWindow);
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
                                attributes.map_state == IsViewable, attributes.x, attributes.y});
        }
        XFree (children);
    }

    XSync (display, False);
    XSetErrorHandler (previousHandler);
    XCloseDisplay (display);
    return windows;
}

bool clickOnScreen (int x, int y)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    int eventBase = 0, errorBase = 0, major = 0, minor = 0;
    const bool available = XTestQueryExtension (display, &eventBase, &errorBase, &major, &minor);
    if (available)
    {
        XTestFakeMotionEvent (display, -1, x, y, CurrentTime);
        XSync (display, False);
        // A pause between moving and pressing, as a hand makes: the program sees the mouse arrive.
        ::usleep (50000);
        XTestFakeButtonEvent (display, 1, True, CurrentTime);
        XSync (display, False);
        ::usleep (50000);
        XTestFakeButtonEvent (display, 1, False, CurrentTime);
        XSync (display, False);
    }
    XCloseDisplay (display);
    return available;
}

bool grabScreen (int& width, int& height, std::vector<unsigned int>& pixels)
{
    Display* display = XOpenDisplay (nullptr);
    if (display == nullptr)
        return false;

    XWindowAttributes attributes{};
    XImage* image = nullptr;
    if (XGetWindowAttributes (display, DefaultRootWindow (display), &attributes))
        image = XGetImage (display, DefaultRootWindow (display), 0, 0, (unsigned) attributes.width,
                           (unsigned) attributes.height, AllPlanes, ZPixmap);
    if (image != nullptr)
    {
        width = attributes.width;
        height = attributes.height;
        pixels.resize ((size_t) width * (size_t) height);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                pixels[(size_t) y * (size_t) width + (size_t) x] = (unsigned int) (XGetPixel (image, x, y) & 0xffffff);
        XDestroyImage (image);
    }

    XCloseDisplay (display);
    return image != nullptr;
}

} // namespace vel::uitest
