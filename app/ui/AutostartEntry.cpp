#include "AutostartEntry.h"

namespace vel::ui
{

namespace
{
// A desktop entry's Exec key unquotes one level and unescapes string-level backslashes; a path
// with such characters must survive both to reach the program unchanged.
juce::String escapeForExecKey (const juce::String& commandLine)
{
    juce::String quoted;
    bool insideQuotes = false;

    for (auto c : commandLine)
    {
        if (c == '"')
        {
            insideQuotes = !insideQuotes;
            quoted << c;
            continue;
        }

        if (insideQuotes && (c == '`' || c == '$' || c == '\\'))
            quoted << '\\';

        quoted << c;
    }

    return quoted.replace ("\\", "\\\\");
}
} // namespace

juce::String AutostartEntry::commandLineFor (const juce::File& executable)
{
    return "\"" + executable.getFullPathName() + "\" hide";
}

juce::File AutostartEntry::getFolder()
{
    const auto configHome = juce::SystemStats::getEnvironmentVariable ("XDG_CONFIG_HOME", {});
    if (juce::File::isAbsolutePath (configHome))
        return juce::File (configHome).getChildFile ("autostart");

    return juce::File ("~/.config/autostart");
}

juce::File AutostartEntry::getFile()
{
    return getFolder().getChildFile (juce::String (valueName) + ".desktop");
}

bool AutostartEntry::exists()
{
    return getFile().existsAsFile();
}

bool AutostartEntry::write (const juce::String& commandLine)
{
    if (!getFolder().createDirectory())
        return false;

    juce::String entry;
    entry << "[Desktop Entry]\n"
          << "Type=Application\n"
          << "Name=" << valueName << "\n"
          << "Comment=Vel Taro K1 control panel, started hidden in the tray\n"
          << "Exec=" << escapeForExecKey (commandLine) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";

    return getFile().replaceWithText (entry, false, false, "\n");
}

bool AutostartEntry::remove()
{
    return getFile().deleteFile();
}

} // namespace vel::ui
