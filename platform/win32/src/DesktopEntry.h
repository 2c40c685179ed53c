// XDG desktop entries as the Run key keeps them: a Windows command line turned into an Exec line
// that a launcher splits back into the same arguments.
#pragma once

#include <string>
#include <vector>

namespace vel::win32
{

// Splits a command line the way a Windows program's startup code does: blanks outside double
// quotes separate arguments; a run of backslashes before a quote is halved, and an odd run makes
// the quote literal. Text is UTF-8.
std::vector<std::string> splitCommandLine (const std::string& commandLine);

// The Exec value for these arguments as it stands in the file: the program always quoted, the
// other arguments where a launcher would not take them literally, with " ` $ \ escaped inside
// the quotes, % doubled, and the string escapes of a desktop entry on top.
std::string execValueFor (const std::vector<std::string>& arguments);

// A text as the value of a desktop entry's key, and back.
std::string escapeDesktopString (const std::string& text);
std::string unescapeDesktopString (const std::string& value);

} // namespace vel::win32
