// The Run value "KR57" that starts the panel at log-on. On the desktops this system runs on, what
// starts a program at log-on is an XDG autostart entry: "KR57.desktop" in the user's autostart
// folder, whose command line is the value's data.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::ui
{

class AutostartEntry
{
public:
    static constexpr const char* valueName = "KR57";

    // The value's data: the executable's full path in double quotes, then " hide".
    static juce::String commandLineFor (const juce::File& executable);

    // $XDG_CONFIG_HOME/autostart (or ~/.config/autostart).
    static juce::File getFolder();
    static juce::File getFile();

    // Whether the value exists; its data is not examined.
    static bool exists();

    static bool write (const juce::String& commandLine);
    static bool remove();
};

} // namespace vel::ui
