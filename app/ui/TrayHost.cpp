// Kept apart because it needs the X headers, whose macros would clash with the rest of the panel.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1
#include "TrayHost.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace vel::ui
{

bool isTrayHostAvailable()
{
#if JUCE_LINUX || JUCE_BSD
    auto* windowSystem = juce::XWindowSystem::getInstance();
    auto* display = windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    if (display == nullptr)
        return false;

    juce::XWindowSystemUtilities::ScopedXLock lock;
    auto* x = juce::X11Symbols::getInstance();
    const auto screenNumber = x->xDefaultScreen (display);
    const auto selectionName = "_NET_SYSTEM_TRAY_S" + juce::String (screenNumber);
    const auto selection = x->xInternAtom (display, selectionName.toRawUTF8(), False);
    return x->xGetSelectionOwner (display, selection) != None;
#else
    return true;
#endif
}

} // namespace vel::ui
