#include "AutostartEntry.h"

namespace vel::ui
{

namespace
{
// The value's data is a Windows command line: arguments split at blanks outside double quotes,
// where a backslash run before a quote is halved and an odd one makes the quote literal.
juce::StringArray splitCommandLine (const juce::String& commandLine)
{
    juce::StringArray words;
    juce::String current;
    bool quoted = false, started = false;

    for (int i = 0; i < commandLine.length();)
    {
        const auto c = commandLine[i];
        if (c == '\\')
        {
            int run = 0;
            while (i < commandLine.length() && commandLine[i] == '\\')
                ++run, ++i;
            if (i < commandLine.length() && commandLine[i] == '"')
            {
                current << juce::String::repeatedString ("\\", run / 2);
                if (run % 2 == 1)
                {
                    current << '"';
                    ++i;
                }
            }
            else
            {
                current << juce::String::repeatedString ("\\", run);
            }
            started = true;
            continue;
        }

        ++i;
        if (c == '"')
        {
            quoted = !quoted;
            started = true;
        }
        else if ((c == ' ' || c == '\t') && !quoted)
        {
            if (started)
                words.add (current);
            current.clear();
            started = false;
        }
        else
        {
            current << c;
            started = true;
        }
    }

    if (started)
        words.add (current);
    return words;
}

// One argument of a desktop entry's Exec key: in double quotes, with " ` $ \ escaped, a literal
// % doubled (a lone one starts a field code).
juce::String quoteForExecKey (const juce::String& argument)
{
    juce::String quoted ("\"");
    for (auto c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted << '\\';
        if (c == '%')
            quoted << '%';
        quoted << c;
    }
    return quoted + "\"";
}

// The Exec value as a string of a desktop entry: backslashes doubled, and the characters that
// would end the line or the value written as escapes.
juce::String escapeAsDesktopString (const juce::String& text)
{
    return text.replace ("\\", "\\\\").replace ("\n", "\\n").replace ("\r", "\\r").replace ("\t", "\\t");
}

// Characters that a launcher only takes literally inside quotes.
bool needsQuotes (const juce::String& word)
{
    return word.isEmpty() || word.containsAnyOf (" \t\n\"'\\><~|&;$*?#()`%");
}

juce::String execKeyFor (const juce::String& commandLine)
{
    // The program is always quoted, as in the value's data; its arguments only where they must be.
    juce::StringArray arguments;
    for (const auto& word : splitCommandLine (commandLine))
        arguments.add (arguments.isEmpty() || needsQuotes (word) ? quoteForExecKey (word) : word);
    return escapeAsDesktopString (arguments.joinIntoString (" "));
}
} // namespace

juce::String AutostartEntry::commandLineFor (const juce::File& executable)
{
    // The path in double quotes; a quote inside it (possible here, never on Windows) is escaped
    // the way the command line is split again, with the backslashes before it doubled.
    juce::String quoted ("\"");
    int backslashes = 0;
    for (auto c : executable.getFullPathName())
    {
        if (c == '"')
            quoted << juce::String::repeatedString ("\\", backslashes + 1);
        backslashes = c == '\\' ? backslashes + 1 : 0;
        quoted << c;
    }
    quoted << juce::String::repeatedString ("\\", backslashes);
    return quoted + "\" hide";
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
          << "Exec=" << execKeyFor (commandLine) << "\n"
          << "Terminal=false\n"
          << "X-GNOME-Autostart-enabled=true\n";

    return getFile().replaceWithText (entry, false, false, "\n");
}

bool AutostartEntry::remove()
{
    return getFile().deleteFile();
}

} // namespace vel::ui
