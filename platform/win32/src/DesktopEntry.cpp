/*
 * Converts between Windows command lines and the values a desktop entry holds. splitCommandLine
 * turns a command line into arguments. execValueFor quotes those arguments for an Exec line and
 * then applies escapeDesktopString, so its result can be written into the file as it is.
 * unescapeDesktopString undoes only the string escapes, for a value read back from a file.
 */
#include "DesktopEntry.h"

namespace vel::win32
{

std::vector<std::string> splitCommandLine (const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string current;
    bool quoted = false, started = false;

    for (std::size_t i = 0; i < commandLine.size();)
    {
        const char c = commandLine[i];
        if (c == '\\')
        {
            // A backslash run counts only before a quote. Take a, three backslashes, a quote, then
            // b: half of 3 gives one backslash, and because 3 is odd the quote becomes literal, so
            // the word is a\"b. With two backslashes the quote is left for the next pass, which
            // toggles quoting.
            std::size_t run = 0;
            while (i < commandLine.size() && commandLine[i] == '\\')
                ++run, ++i;
            if (i < commandLine.size() && commandLine[i] == '"')
            {
                current.append (run / 2, '\\');
                if (run % 2 == 1)
                {
                    current += '"';
                    ++i;
                }
            }
            else
            {
                current.append (run, '\\');
            }
            // A word made only of backslashes still counts, so it is pushed at the next blank.
            started = true;
            continue;
        }

        ++i;
        if (c == '"')
        {
            quoted = !quoted;
            // Setting started here makes a bare pair of quotes yield an empty argument.
            started = true;
        }
        else if ((c == ' ' || c == '\t') && !quoted)
        {
            // Because started is false after a blank, a run of blanks produces no empty words.
            if (started)
                words.push_back (current);
            current.clear();
            started = false;
        }
        else
        {
            current += c;
            started = true;
        }
    }

    if (started)
        words.push_back (current);
    return words;
}

namespace
{
// Characters that a launcher only takes literally inside quotes (and %, which starts field codes).
bool needsQuotes (const std::string& word)
{
    // An empty word needs quotes too, or it would vanish from the Exec line.
    return word.empty() || word.find_first_of (" \t\n\r\"'\\><~|&;$*?#()`%") != std::string::npos;
}

std::string quoteForExec (const std::string& argument)
{
    std::string quoted = "\"";
    for (char c : argument)
    {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        // The % is doubled so the launcher does not take it as the start of a field code.
        if (c == '%')
            quoted += '%';
        quoted += c;
    }
    return quoted + "\"";
}
} // namespace

std::string execValueFor (const std::vector<std::string>& arguments)
{
    std::string exec;
    for (std::size_t i = 0; i < arguments.size(); ++i)
    {
        if (i > 0)
            exec += ' ';
        // The first argument is always quoted, even a plain program name.
        exec += i == 0 || needsQuotes (arguments[i]) ? quoteForExec (arguments[i]) : arguments[i];
    }
    return escapeDesktopString (exec);
}

std::string escapeDesktopString (const std::string& text)
{
    std::string value;
    for (char c : text)
    {
        switch (c)
        {
            case '\\':
                value += "\\\\";
                break;
            case '\n':
                value += "\\n";
                break;
            case '\r':
                value += "\\r";
                break;
            case '\t':
                value += "\\t";
                break;
            default:
                value += c;
                break;
        }
    }
    return value;
}

std::string unescapeDesktopString (const std::string& value)
{
    std::string text;
    for (std::size_t i = 0; i < value.size(); ++i)
    {
        // A lone backslash at the very end is kept as it is.
        if (value[i] != '\\' || i + 1 == value.size())
        {
            text += value[i];
            continue;
        }
        switch (const char next = value[++i])
        {
            case 's':
                text += ' ';
                break;
            case 'n':
                text += '\n';
                break;
            case 'r':
                text += '\r';
                break;
            case 't':
                text += '\t';
                break;
            // Any other escaped character stands for itself, so a doubled backslash yields one
            // backslash.
            default:
                text += next;
                break;
        }
    }
    return text;
}

} // namespace vel::win32
