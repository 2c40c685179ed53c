// The panel's command line: the system folder option in both spellings, and "hide" looked for in
// what remains.
#include "PanelCommandLine.h"

#include <gtest/gtest.h>

using vel::ui::PanelCommandLine;

// The option's value is taken out of the line first, so a "hide" inside a folder name is not read
// as the word.
TEST (PanelCommandLine, TakesTheSystemFolderAndLooksForHideInTheRest)
{
    struct Case
    {
        const char* commandLine;
        const char* folder;
        bool hidden;
        // Expected when the option ends the line with no folder after it.
        bool missing;
    };
    // In the last case "hide" is still found, while the folder stays empty and is reported
    // missing.
    const Case cases[] = {
        {"", "", false, false},
        {"hide", "", true, false},
        {"--system-dir /run/vel hide", "/run/vel", true, false},
        {"--system-dir=/run/vel", "/run/vel", false, false},
        {"--system-dir \"/tmp/my folder\" hide", "/tmp/my folder", true, false},
        {"--system-dir /tmp/hide-me", "/tmp/hide-me", false, false},
        {"--minimized hide --system-dir", "", true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.commandLine);
        const auto parsed = PanelCommandLine::parse (c.commandLine);
        EXPECT_EQ (parsed.systemFolder, juce::String (c.folder));
        EXPECT_EQ (parsed.wantsHidden(), c.hidden);
        EXPECT_EQ (parsed.missingFolder, c.missing);
    }
}
