// What the panel takes from its command line: "hide" anywhere in it, and the system folder of the
// host it works with (--system-dir DIR or --system-dir=DIR), as every program of the system does.
#pragma once

#include <juce_core/juce_core.h>

namespace vel::ui
{

struct PanelCommandLine
{
    // The command line without the system folder option, where "hide" is looked for, so that a
    // folder named "hide-me" does not hide the window.
    juce::String rest;
    // Empty when not given; the panel then uses VEL_SYSTEM_DIR or the default folder.
    juce::String systemFolder;
    // Set when --system-dir came without a folder.
    bool missingFolder = false;

    static PanelCommandLine parse (const juce::String& commandLine);

    bool wantsHidden() const { return rest.contains ("hide"); }
};

} // namespace vel::ui
