#include "MessageBoxes.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <velplatform.h>

namespace vel::ui
{

namespace
{
int showWarning (LPCWSTR text, LPCWSTR caption, UINT)
{
    const juce::String message (text != nullptr ? text : L"");
    const juce::String title (caption != nullptr ? caption : L"");

    // May be called from any thread; the box itself opens on the message thread and the caller
    // goes on at once, as with the warnings the panel shows of its own.
    juce::MessageManager::callAsync (
        [message, title]
        { juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message); });
    return IDOK;
}
} // namespace

void installMessageBoxHandler()
{
    VelSetMessageBoxHandler (&showWarning);
}

} // namespace vel::ui
